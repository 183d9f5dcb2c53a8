// The result memo at the scale of a long sampling run: 65,536 appended result lines (target at
// most 0.4 s, the view's catching up included) and saving them (target at most 30 ms).
#include "results/Memo.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

constexpr int kLines = 65536;
constexpr const char* kLine = "116.5\t39.9\t1234.56";

// The one application object of the program, offscreen unless a platform is chosen.
bool EnsureApplication() {
    if (QCoreApplication::instance() == nullptr) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        static int argc = 1;
        static char name[] = "bench";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv); // lives until the program ends
    }
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

// A shown window with the memo, as the main window holds it.
struct MemoWindow {
    MemoWindow() {
        auto* layout = new QVBoxLayout(&window);
        edit = new QPlainTextEdit;
        layout->addWidget(edit);
        window.resize(400, 300);
        memo = std::make_unique<velmora::TMemo>(*edit);
        window.show();
        edit->setFocus();
        QCoreApplication::processEvents();
    }
    QWidget window;
    QPlainTextEdit* edit = nullptr;
    std::unique_ptr<velmora::TMemo> memo;
};

void BM_MemoAppend65536ResultLines(benchmark::State& state) {
    if (!EnsureApplication()) {
        state.SkipWithError("no widget application");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto window = std::make_unique<MemoWindow>();
        state.ResumeTiming();
        for (int i = 0; i < kLines; ++i) {
            window->memo->Lines().AddLine(kLine);
        }
        QCoreApplication::processEvents(); // the view catches up
        state.PauseTiming();
        window.reset();
        state.ResumeTiming();
    }
    state.counters["lines"] = kLines;
}
BENCHMARK(BM_MemoAppend65536ResultLines)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_MemoSave65536ResultLines(benchmark::State& state) {
    if (!EnsureApplication()) {
        state.SkipWithError("no widget application");
        return;
    }
    MemoWindow window;
    for (int i = 0; i < kLines; ++i) {
        window.memo->Lines().AddLine(kLine);
    }
    QCoreApplication::processEvents();
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("velmora-bench-results-" + std::to_string(::getpid()) + ".txt"))
                                 .string();
    const QString fileName = QString::fromStdString(path);
    for (auto _ : state) {
        window.memo->Lines().WriteToFile(fileName);
    }
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(std::filesystem::file_size(path)));
    std::filesystem::remove(path);
}
BENCHMARK(BM_MemoSave65536ResultLines)->Unit(benchmark::kMillisecond);

} // namespace
