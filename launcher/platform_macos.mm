// macOS presence: a Dock icon with the application menu. Built only on macOS.
#if defined(__APPLE__)
#import <Cocoa/Cocoa.h>

#include "backend/core/log.hpp"
#include "launcher/launcher.hpp"

static const tavrin::launcher::Settings* g_settings = nullptr;

@interface AppDelegate : NSObject <NSApplicationDelegate> {
    NSWindow* hiddenWindow;
}
@end

@implementation AppDelegate
- (void)applicationDidFinishLaunching:(NSNotification*)note {
    tavrin::log::get("tavrin.launcher")->info("Tavrin Dock icon active.");
    hiddenWindow = [[NSWindow alloc] initWithContentRect:NSMakeRect(-100, -100, 1, 1)
                                               styleMask:0
                                                 backing:NSBackingStoreBuffered
                                                   defer:NO];
    [hiddenWindow setReleasedWhenClosed:NO];
    [hiddenWindow setAlphaValue:0];
    [hiddenWindow orderFront:nil];
    [NSApp activateIgnoringOtherApps:YES];
}
- (BOOL)applicationShouldHandleReopen:(NSApplication*)app hasVisibleWindows:(BOOL)flag {
    [NSApp activateIgnoringOtherApps:YES];
    return YES;
}
- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)app {
    tavrin::log::get("tavrin.launcher")->info("Tavrin shutting down...");
    return NSTerminateNow;
}
- (void)openBrowser:(id)sender {
    tavrin::launcher::_open_url(g_settings->url());
}
@end

namespace tavrin::launcher {

bool _run_macos_app(const Settings& s) {
    g_settings = &s;
    @autoreleasepool {
        NSApplication* app = [NSApplication sharedApplication];
        [app setActivationPolicy:NSApplicationActivationPolicyRegular];
        NSMenu* bar = [[NSMenu alloc] init];
        NSMenuItem* top = [[NSMenuItem alloc] init];
        [bar addItem:top];
        NSMenu* appMenu = [[NSMenu alloc] init];
        AppDelegate* delegate = [[AppDelegate alloc] init];
        NSMenuItem* open = [[NSMenuItem alloc] initWithTitle:@"Im Browser öffnen" action:@selector(openBrowser:) keyEquivalent:@"o"];
        [open setTarget:delegate];
        [appMenu addItem:open];
        [appMenu addItem:[NSMenuItem separatorItem]];
        [appMenu addItem:[[NSMenuItem alloc] initWithTitle:@"Tavrin beenden" action:@selector(terminate:) keyEquivalent:@"q"]];
        [top setSubmenu:appMenu];
        [app setMainMenu:bar];
        [app setDelegate:delegate];
        [app run];
    }
    return true;
}

}  // namespace tavrin::launcher
#endif
