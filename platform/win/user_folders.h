#pragma once
// The folders of the user that the Win32 shell names: here the XDG ones.
#include <string>

namespace quor {

// The user's home folder ($HOME, else the password database's); empty when
// neither names one.
std::string HomeFolder();

// The "Virelan" folder of the user's local application data
// ($XDG_DATA_HOME when it is an absolute path, else ~/.local/share),
// created (owner only) with its missing parents; empty when it cannot be
// had.
std::string LocalAppDataFolder();

}  // namespace quor
