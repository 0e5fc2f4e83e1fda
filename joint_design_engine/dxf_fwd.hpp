// Forward declarations of the DXF library types the engine's headers mention, so that only the
// engine's .cpp files pull in the DXF document model.
#pragma once

namespace dxf {
class Document;
class Layout;
struct Entity;
}  // namespace dxf
