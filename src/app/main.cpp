// The program: the entry sequence over the program's modules; its answer is the exit code.
#include "app/Program.h"

int main(int argc, char** argv) {
    return velmora::ProgramMain(argc > 0 && argv[0] != nullptr ? argv[0] : "velmora");
}
