// Writes, for each workbook given, what the worksheet reader's child sends for its worksheet
// "Sheet1" into the folder given first: seeds for fuzz_workbook_stream. A workbook that does
// not read whole is left out.
#include "platform/sysutils/SysUtils.h"
#include "platform/workbook/WorkbookReader.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER WORKBOOK...\n", argv[0]);
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        std::string received;
        velmora::workbook::isolation::Options options;
        options.received = &received;
        try {
            velmora::workbook::isolation::ReadInChild(argv[i], "Sheet1", nullptr, options);
        } catch (const velmora::Exception&) {
            continue;
        }
        const auto name = std::filesystem::path(argv[i]).filename().string() + ".stream";
        std::ofstream(std::filesystem::path(argv[1]) / name, std::ios::binary) << received;
    }
    return 0;
}
