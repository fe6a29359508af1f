#pragma once

namespace app {

// Loads Qt's own Brazilian Portuguese texts (context menus, dialog
// buttons) into the running application. False when they are not installed.
bool InstallQtPortuguese();

}  // namespace app
