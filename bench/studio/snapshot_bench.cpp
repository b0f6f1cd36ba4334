// The studio snapshot, which the console asks for every 200 ms: how long it takes to build
// with a full conversation, to find that nothing moved since the one the page shows, and the
// round trip of "snapshot" through the studio's mutex while runs are live.

#include "parlox/fakes/fake_audio_system.hpp"
#include "parlox/mockcloud/funasr.hpp"
#include "parlox/mockcloud/qwen_mt.hpp"
#include "parlox/runtime/task_handle.hpp"
#include "parlox/studio/controller.hpp"
#include "support/memory_keys.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace parlox::studio {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

// A studio with 200 finished lines, a listening microphone run (captions only) and a peer
// run, both streaming to the simulated recogniser; built once for every benchmark.
class LiveStudio {
public:
    // The order matters: the configuration file must exist before the studio is built, and the
    // lines are submitted before the live runs start.
    LiveStudio() {
        fs::create_directories(m_dir);
        // The endpoints come from the two simulators, which as members are already constructed
        // here, so recognition and translation stay on this machine.
        Json config = {
            {"stt", {{"provider", "fun-asr"}}},
            {"mt", {{"engine", "qwen-mt-plus"}}},
            {"credentials",
             {{"fun-asr", {{"apiKey", "asr-key"}, {"endpoint", m_recogniser.base_url()}}},
              {"qwen-mt-plus", {{"apiKey", "test-key"}, {"endpoint", m_translator.base_url()}}}}}};
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the studio can read it.
        std::ofstream(m_dir / "config.json") << config.dump();

        StudioServices services;
        services.audio = m_audio;
        services.keys = m_keys;
        auto path = m_dir / "config.json";
        // Holds its own copy of the path and answers a single name; every other variable reads as
        // unset, so the real environment does not influence the figures.
        services.environment.variable =
            [path](std::string_view name) -> std::optional<std::string> {
            if (name == "ZMV_CONFIG")
                return path.string();
            return std::nullopt;
        };
        services.environment.working_dir.reset();
        services.environment.executable_dir.reset();
        services.executor = m_runtime.executor();
        // Built late, through the optional, because the services have to be filled in first.
        m_studio.emplace(m_dir / "app", std::move(services));

        // Each submit is waited for before the next, and the number makes every text different.
        for (int i = 0; i < 200; ++i)
            must(execute({{"action", "submit"},
                          {"text", "第 " + std::to_string(i) +
                                       " 句：欢迎来到直播间，今天我们一起玩新游戏。"}}));
        must(execute({{"action", "mute"}}));
        must(execute({{"action", "listen"}}));
        // The id must be that of the application given to m_audio below.
        must(execute({{"action", "peer"}, {"id", "4242-1"}}));
        // Polls every 50 ms until lines and runs have settled. The state is checked before the
        // deadline, so a slow start still gets its last look.
        auto deadline = Clock::now() + std::chrono::seconds(30);
        while (!ready(must(execute({{"action", "snapshot"}})))) {
            if (Clock::now() > deadline)
                throw std::runtime_error("the studio did not get going");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // The studio uses the run time's executor and the folder, so it goes first, then the threads
    // stop, and only then are the files removed.
    ~LiveStudio() {
        m_studio.reset();
        m_runtime.shutdown();
        fs::remove_all(m_dir);
    }

    StudioController& studio() { return *m_studio; }
    Runtime& runtime() { return m_runtime; }

private:
    // Blocks the calling thread while the run time's threads carry out the command.
    Result<Json> execute(Json command) {
        return block_on(m_runtime, m_studio->execute(std::move(command)));
    }
    // Turns an error answer into an exception, so a failed step stops the set-up instead of
    // leaving a half-filled studio to be measured.
    static Json must(Result<Json> answer) {
        if (!answer)
            throw std::runtime_error(answer.error());
        return *answer;
    }
    // Wants both runs live and exactly the 200 lines submitted above, each with its caption out.
    // The size check also rules out an empty list, for which all_of would be true.
    static bool ready(const Json& snapshot) {
        const auto& lines = snapshot["lines"];
        return snapshot["listening"] == true && snapshot["peerStatus"] == "听译中" &&
               lines.size() == 200 && std::ranges::all_of(lines, [](const Json& line) {
                   return line["state"] == "已出字幕";
               });
    }

    // The process id keeps runs at the same time out of each other's folder.
    fs::path m_dir =
        fs::temp_directory_path() / ("parlox-bench-studio-" + std::to_string(::getpid()));
    // Starts with no sentences: a line added by a live run would break the exact count in ready().
    mockcloud::FunAsrSimulator m_recogniser{std::vector<mockcloud::FunAsrSentence>{}};
    mockcloud::QwenMtService m_translator;
    std::shared_ptr<FakeAudioSystem> m_audio = std::make_shared<FakeAudioSystem>(
        std::vector<AudioDevice>{
            {"cable", "CABLE Input (VB-Audio Virtual Cable)", AudioDeviceKind::Render, true},
            {"desk-mic", "Desk Microphone", AudioDeviceKind::Capture, false}},
        std::vector<App>{{"4242-1", "player"}});
    std::shared_ptr<KeyProvider> m_keys = std::make_shared<test::MemoryKeys>();
    Runtime m_runtime{2};
    // Declared last and so destroyed first, before the run time, keys, audio and simulators it
    // works with, even if the constructor throws.
    std::optional<StudioController> m_studio;
};

// Built on the first call. Both benchmarks call it before their timed loop, so the set-up is never
// part of a figure.
LiveStudio& live() {
    static LiveStudio studio;
    return studio;
}

// Building the snapshot: the command runs on the calling thread, so only the studio's own
// work is timed.
void BM_SnapshotBuild(benchmark::State& state) {
    auto& studio = live().studio();
    boost::asio::io_context context;
    const Json command = {{"action", "snapshot"}};
    for (auto _ : state) {
        // Only queues the command on the local context; it starts running in context.run() below.
        auto answer =
            boost::asio::co_spawn(context, studio.execute(command), boost::asio::use_future);
        // run() leaves the context stopped once its work is done. Without the restart, the next
        // run() would return at once and answer.get() would wait forever.
        context.restart();
        context.run();
        auto snapshot = answer.get();
        benchmark::DoNotOptimize(snapshot);
        // Releasing the answer is the caller's part, after it has sent it.
        state.PauseTiming();
        // Overwriting the answer frees its JSON while the clock is paused; left to the end of the
        // scope, that would be timed.
        snapshot = fail("");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SnapshotBuild)->Unit(benchmark::kMicrosecond);

// The page's refresh when nothing moved since the snapshot it shows: what the studio does to
// find that out. The runs' silent microphones keep the level still.
void BM_SnapshotUnchanged(benchmark::State& state) {
    auto& studio = live().studio();
    boost::asio::io_context context;
    auto ask = [&](const Json& command) {
        auto answer =
            boost::asio::co_spawn(context, studio.execute(command), boost::asio::use_future);
        context.restart();
        context.run();
        return answer.get();
    };
    const Json first = {{"action", "snapshot"}};
    Json command = {{"action", "snapshot"}, {"revision", (*ask(first))["revision"]}};
    std::size_t moved = 0;
    for (auto _ : state) {
        auto answer = ask(command);
        if (!answer->contains("unchanged")) {
            ++moved;
            command["revision"] = (*answer)["revision"];
        }
        benchmark::DoNotOptimize(answer);
    }
    state.counters["moved"] = static_cast<double>(moved);
}
BENCHMARK(BM_SnapshotUnchanged)->Unit(benchmark::kMicrosecond);

// The page's request through the run time and the studio's mutex while both runs stream.
void BM_SnapshotRoundTrip(benchmark::State& state) {
    auto& studio = live();
    const Json command = {{"action", "snapshot"}};
    std::vector<double> micros;
    for (auto _ : state) {
        auto started = Clock::now();
        auto answer = block_on(studio.runtime(), studio.studio().execute(command));
        // Each request is timed separately because the library reports no percentiles. The sample
        // ends before the answer is released.
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
        benchmark::DoNotOptimize(answer);
    }
    std::ranges::sort(micros);
    // Index is share times count, rounded down: of 2000 sorted samples p50 is index 1000 and p99
    // index 1980. The min keeps a share of 1.0 inside the vector.
    auto at = [&](double share) {
        return micros[std::min(micros.size() - 1, static_cast<std::size_t>(
                                                      share * static_cast<double>(micros.size())))];
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = micros.back();
}
// A fixed count keeps the percentiles comparable between runs and leaves 20 samples from p99
// upwards.
BENCHMARK(BM_SnapshotRoundTrip)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// `range(0)` snapshots asked for at once, as a page that fell behind does: they queue on
// the studio's mutex and are answered in turn.
void BM_QueuedSnapshots(benchmark::State& state) {
    auto& studio = live();
    const Json command = {{"action", "snapshot"}};
    for (auto _ : state) {
        std::vector<TaskHandle<Result<Json>>> answers;
        for (std::int64_t index = 0; index < state.range(0); ++index)
            answers.push_back(spawn(studio.runtime(), studio.studio().execute(command)));
        for (auto& answer : answers)
            answer.wait();
    }
}
BENCHMARK(BM_QueuedSnapshots)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace parlox::studio

BENCHMARK_MAIN();
