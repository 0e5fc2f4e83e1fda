#pragma once
// Converting tavrin.db between plain SQLite and SQLCipher, and changing its password. Every
// conversion closes the engine (requests wait meanwhile), works on the file, stores the new state
// and opens the engine again; one that fails puts back the state that was in force.
#include <stdexcept>
#include <string>

namespace tavrin::encryption {

struct InvalidPassword : std::runtime_error {
    InvalidPassword() : std::runtime_error("Invalid password") {}
};

// Requests in flight did not finish in time; nothing was changed.
struct ConversionBusy : std::runtime_error {
    ConversionBusy() : std::runtime_error("The database is busy; please try again in a moment.") {}
};

// The conversion failed and the previous state is back in force.
struct ConversionFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void enable_encryption(const std::string& password);
void disable_encryption(const std::string& password);
void change_password(const std::string& old_password, const std::string& new_password);

// At start-up, before the engine is created: finishes or undoes a conversion that was
// interrupted (a crash, a power cut), so the settings match the file again.
void recover_interrupted_conversion();

}  // namespace tavrin::encryption
