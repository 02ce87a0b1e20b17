// The message layer of the fuzz targets: they build the application's file
// readers without the screen, so the readers' boxes go nowhere.
#include "app/messages.h"

namespace app {

void Say(const std::string&, const std::string&) {}

}  // namespace app
