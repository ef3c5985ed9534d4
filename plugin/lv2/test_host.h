// A small LV2 host on the real host library (lilv), for the tests and the
// benchmark: loads the built bundle by URI, maps URIDs, runs the plugin's
// worker jobs between blocks as a host's worker thread would, collects
// what the plugin logs, and feeds MIDI at chosen frames.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <lilv/lilv.h>
#include <lv2/log/log.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

namespace playtune::lv2test {

struct MidiAt {
    uint32_t frame;  // from the start of the whole run
    std::vector<uint8_t> bytes;
};

class World {
public:
    explicit World(const std::string& bundleDir);
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;
    LilvWorld* world() const { return world_; }
    const LilvPlugin* plugin() const { return plugin_; }
    LV2_URID map(const char* uri);
    const char* unmap(LV2_URID id) const;
    LV2_URID_Map* mapFeature() { return &map_; }
    LV2_URID_Unmap* unmapFeature() { return &unmap_; }

private:
    LilvWorld* world_ = nullptr;
    const LilvPlugin* plugin_ = nullptr;
    std::unordered_map<std::string, LV2_URID> ids_;
    std::vector<std::string> names_;
    LV2_URID_Map map_{};
    LV2_URID_Unmap unmap_{};
};

class Host {
public:
    // No seed leaves the seed port at its default, as a host that never sets it.
    Host(World& world, double rate, std::optional<uint32_t> seed = std::nullopt);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    bool ok() const { return instance_ != nullptr; }
    void activate();
    void deactivate();
    // Sends patch:Set of the bank with the next block.
    void setBank(const std::string& path);
    // Control ports by symbol (outputs such as "latency" after a block);
    // every control input starts at its default.
    void setControl(const std::string& symbol, float value);
    float control(const std::string& symbol) const;
    bool hasControl(const std::string& symbol) const;
    // The plugin's parameters by symbol (reverbTime, osc1Color, ...): a
    // patch:Set with the next block, at its first frame, and the value the
    // plugin last told in a patch:Set on its notify port (-1: none yet).
    void setParameter(const std::string& symbol, int value) { pendingParameters_.emplace_back(symbol, value); }
    int parameter(const std::string& symbol) const;
    // Forgets the values told so far, and asks for them all (patch:Get) with the next block.
    void forgetParameters() { told_.clear(); }
    void askParameters() { pendingGet_ = true; }
    // Bytes the host offers the notify port in each block.
    void setNotifyCapacity(uint32_t bytes) { notifyCapacity_ = bytes; }
    // Starts the host's transport rolling at this frame of the next run()
    // (a time:Position with speed 1 and the transport position, in frames,
    // before that frame's MIDI), or stops it with the next block (speed 0
    // at its first frame, at the transport position given: a host that
    // compensates latency counts it up to the roll from below 0).
    void rollAt(uint32_t frame, uint64_t position = 0) {
        rollAt_ = frame;
        rollPosition_ = position;
    }
    void stopTransport(int64_t position = 0) {
        pendingStop_ = true;
        stopPosition_ = position;
    }
    // Sends patch:Set of the export path with the next block.
    void exportBank(const std::string& path) { pendingExport_ = path; }
    // Runs frameCount frames in blocks of blockSize; events (frames counted
    // from this call's first frame, in order) go into the block they fall
    // in. Returns interleaved stereo. Worker jobs run after every block.
    std::vector<float> run(uint32_t frameCount, uint32_t blockSize, const std::vector<MidiAt>& events = {});
    // One block without events whose output stays in the host's buffers.
    void process(uint32_t frameCount);
    // Runs blocks of blockSize until the plugin announces a bank.
    bool runUntilBankAnnounced(uint32_t blockSize, uint32_t maxBlocks);

    // Called around every call the host makes on its audio thread (run and
    // the worker's responses), for a test that watches what they do.
    void (*audioThreadEnter)() = nullptr;
    void (*audioThreadLeave)() = nullptr;

    const std::vector<std::string>& log() const { return log_; }
    const std::string& announcedBank() const { return announced_; }
    LilvInstance* instance() const { return instance_; }
    World& world() { return world_; }

private:
    static LV2_Worker_Status scheduleWork(LV2_Worker_Schedule_Handle h, uint32_t size, const void* data);
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle h, uint32_t size, const void* data);
    static int logPrintf(LV2_Log_Handle h, LV2_URID type, const char* fmt, ...);
    static int logVprintf(LV2_Log_Handle h, LV2_URID type, const char* fmt, va_list ap);
    void runWorker();
    void runBlock(uint32_t frameCount);
    void readNotify();
    uint32_t controlIndex(const std::string& symbol) const;
    void writeSet(void* forge, const char* property, const std::string& path);

    World& world_;
    LilvInstance* instance_ = nullptr;
    const LV2_Worker_Interface* worker_ = nullptr;
    std::deque<std::vector<uint8_t>> jobs_, responses_;
    std::vector<std::string> log_;
    std::string announced_;
    std::string pendingBank_, pendingExport_;
    std::vector<std::pair<std::string, int>> pendingParameters_;
    std::unordered_map<std::string, int> told_;  // parameter URI -> value
    bool pendingGet_ = false;
    int64_t rollAt_ = -1;
    uint64_t rollPosition_ = 0;
    bool pendingStop_ = false;
    int64_t stopPosition_ = 0;
    void writeParameters(void* forge);
    void writePosition(void* forge, uint32_t frame, float speed, int64_t position);
    std::vector<float> controls_;             // by port index
    std::vector<uint64_t> control_, notify_;  // atom buffers, 8-byte aligned
    uint32_t notifyCapacity_;
    std::vector<float> left_, right_;
    LV2_Worker_Schedule schedule_{};
    LV2_Log_Log logFeature_{};
    LV2_Feature features_[3]{};
    const LV2_Feature* featureList_[4]{};
    static constexpr uint32_t maxBlock_ = 8192;
};

}  // namespace playtune::lv2test
