// Started by the start-up information tests: exits with the show command that its own start-up
// information holds, so the launching test sees what the program's start-up would see.
#include "app/StartupInfo.h"

int main() {
    return velmora::StartupShowCommand();
}
