/*
 * Loads the plugin's bundle through lilv, instantiates it with URID map, worker scheduling and
 * logging, and drives it block by block as a host would. World owns the lilv world and a URID
 * table that both the host and the plugin map through; a Host keeps a reference to its World, so
 * the World must outlive it. Each run block writes pending transport, bank, export, parameter and
 * MIDI events into the control sequence, runs the plugin between the audioThreadEnter and
 * audioThreadLeave hooks, reads the plugin's patch:Set messages from notify, copies the audio out,
 * then drains the worker queues synchronously.
 */
#include "plugin/lv2/test_host.h"

#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/time/time.h>

#include <cstdarg>
#include <cstdio>
#include <stdexcept>

#include "plugin/lv2/uris.h"

namespace playtune::lv2test {

namespace {

// Byte size of each atom port buffer; the forge's buffer and the room offered on notify are both
// taken from it.
constexpr size_t kAtomBufferBytes = 1 << 16;

// The temporary symbol node is freed before the check, so an unknown symbol throws without leaking
// it.
uint32_t portIndex(const World& w, const char* symbol) {
    LilvNode* s = lilv_new_string(w.world(), symbol);
    const LilvPort* port = lilv_plugin_get_port_by_symbol(w.plugin(), s);
    lilv_node_free(s);
    if (!port) throw std::runtime_error(std::string("the plugin has no port ") + symbol);
    return lilv_port_get_index(w.plugin(), port);
}

}  // namespace

// Throws if the bundle does not contain the plugin's URI, so a constructed World always has a
// plugin.
World::World(const std::string& bundleDir) {
    world_ = lilv_world_new();
    std::string dir = bundleDir;
    // A trailing slash is added so the file URI names the bundle directory itself.
    if (dir.empty() || dir.back() != '/') dir += '/';
    LilvNode* bundle = lilv_new_file_uri(world_, nullptr, dir.c_str());
    lilv_world_load_bundle(world_, bundle);
    lilv_node_free(bundle);
    LilvNode* uri = lilv_new_uri(world_, PLAYTUNE_LV2_URI);
    plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri);
    lilv_node_free(uri);
    if (!plugin_) throw std::runtime_error("no plugin " PLAYTUNE_LV2_URI " in " + bundleDir);
    // Both handles point at this object, so a World must stay at its address once constructed; the
    // captureless lambdas convert to the plain C function pointers the features need.
    map_.handle = this;
    map_.map = [](LV2_URID_Map_Handle h, const char* uri) { return static_cast<World*>(h)->map(uri); };
    unmap_.handle = this;
    unmap_.unmap = [](LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<World*>(h)->unmap(id); };
}

World::~World() { lilv_world_free(world_); }

// IDs are handed out as 1, 2, 3… in first-seen order, so 0 is never issued: the first map("a")
// gets names_.size() + 1 = 1, and a second map("a") finds the entry and returns 1 again without
// growing names_.
LV2_URID World::map(const char* uri) {
    auto [it, added] = ids_.emplace(uri, LV2_URID(names_.size() + 1));
    if (added) names_.push_back(uri);
    return it->second;
}

// Reverses map: ID n is names_[n - 1], and 0 or any ID never issued gives null.
const char* World::unmap(LV2_URID id) const {
    return id >= 1 && id <= names_.size() ? names_[id - 1].c_str() : nullptr;
}

// Ports are connected and control inputs set before activation; the feature list is
// null-terminated after its three entries.
Host::Host(World& world, double rate, std::optional<uint32_t> seed)
    : world_(world),
      control_(kAtomBufferBytes / 8),
      notify_(kAtomBufferBytes / 8),
      notifyCapacity_(uint32_t(kAtomBufferBytes - sizeof(LV2_Atom))),
      left_(maxBlock_),
      right_(maxBlock_) {
    schedule_.handle = this;
    schedule_.schedule_work = scheduleWork;
    logFeature_.handle = this;
    logFeature_.printf = logPrintf;
    logFeature_.vprintf = logVprintf;
    features_[0] = {LV2_URID__map, world.mapFeature()};
    features_[1] = {LV2_WORKER__schedule, &schedule_};
    features_[2] = {LV2_LOG__log, &logFeature_};
    for (int i = 0; i < 3; ++i) featureList_[i] = &features_[i];
    featureList_[3] = nullptr;
    instance_ = lilv_plugin_instantiate(world.plugin(), rate, featureList_);
    // A failed instantiation leaves instance_ null, which the destructor checks before touching
    // it.
    if (!instance_) return;
    // Null when the plugin offers no worker interface; runWorker then does nothing.
    worker_ =
        static_cast<const LV2_Worker_Interface*>(lilv_instance_get_extension_data(instance_, LV2_WORKER__interface));
    lilv_instance_connect_port(instance_, portIndex(world, "control"), control_.data());
    lilv_instance_connect_port(instance_, portIndex(world, "notify"), notify_.data());
    lilv_instance_connect_port(instance_, portIndex(world, "out_l"), left_.data());
    lilv_instance_connect_port(instance_, portIndex(world, "out_r"), right_.data());
    // Every control port connected once to its own slot, inputs at their defaults.
    const LilvPlugin* p = world.plugin();
    // One slot per port, indexed by port index, so setControl writes straight into the float the
    // plugin reads; the vector is never resized afterwards, which keeps those connected addresses
    // valid.
    controls_.assign(lilv_plugin_get_num_ports(p), 0.0f);
    LilvNode* controlClass = lilv_new_uri(world.world(), LILV_URI_CONTROL_PORT);
    LilvNode* inputClass = lilv_new_uri(world.world(), LILV_URI_INPUT_PORT);
    for (uint32_t i = 0; i < controls_.size(); ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(p, i);
        if (!lilv_port_is_a(p, port, controlClass)) continue;
        if (lilv_port_is_a(p, port, inputClass)) {
            LilvNode* def = nullptr;
            lilv_port_get_range(p, port, &def, nullptr, nullptr);
            if (def) controls_[i] = lilv_node_as_float(def);
            lilv_node_free(def);
        }
        lilv_instance_connect_port(instance_, i, &controls_[i]);
    }
    lilv_node_free(controlClass);
    lilv_node_free(inputClass);
    // The seed overrides the port's default, and does so before activation.
    if (seed) controls_[portIndex(world, "seed")] = float(*seed);
    lilv_instance_activate(instance_);
}

Host::~Host() {
    if (!instance_) return;
    // Deactivation comes before the final drain, and the instance is freed only after its last
    // worker job has run.
    lilv_instance_deactivate(instance_);
    runWorker();  // frees what the plugin handed to its worker
    lilv_instance_free(instance_);
}

uint32_t Host::controlIndex(const std::string& symbol) const { return portIndex(world_, symbol.c_str()); }
void Host::setControl(const std::string& symbol, float value) { controls_[controlIndex(symbol)] = value; }
float Host::control(const std::string& symbol) const { return controls_[controlIndex(symbol)]; }

bool Host::hasControl(const std::string& symbol) const {
    LilvNode* s = lilv_new_string(world_.world(), symbol.c_str());
    const bool has = lilv_plugin_get_port_by_symbol(world_.plugin(), s) != nullptr;
    lilv_node_free(s);
    return has;
}

// The last value the plugin reported on notify for this parameter, or -1 if it has reported none
// yet.
int Host::parameter(const std::string& symbol) const {
    const auto it = told_.find(PLAYTUNE_LV2_PARAM_PREFIX + symbol);
    return it == told_.end() ? -1 : it->second;
}

void Host::activate() { lilv_instance_activate(instance_); }
void Host::deactivate() { lilv_instance_deactivate(instance_); }
void Host::setBank(const std::string& path) { pendingBank_ = path; }

LV2_Worker_Status Host::scheduleWork(LV2_Worker_Schedule_Handle h, uint32_t size, const void* data) {
    auto* host = static_cast<Host*>(h);
    const auto* b = static_cast<const uint8_t*>(data);
    // The plugin schedules from its audio thread. This queue stands in for a
    // real host's preallocated ring; its allocations are the host's, not the
    // plugin's, and stay out of what the audio thread is watched doing.
    if (host->audioThreadLeave) host->audioThreadLeave();
    // The bytes are copied because the plugin's buffer need not outlive the call; the job runs at
    // the next runWorker.
    host->jobs_.emplace_back(b, b + size);
    if (host->audioThreadEnter) host->audioThreadEnter();
    return LV2_WORKER_SUCCESS;
}

// Called from inside work; the reply is queued and delivered by runWorker afterwards, not from
// within the job.
LV2_Worker_Status Host::respond(LV2_Worker_Respond_Handle h, uint32_t size, const void* data) {
    auto* host = static_cast<Host*>(h);
    const auto* b = static_cast<const uint8_t*>(data);
    host->responses_.emplace_back(b, b + size);
    return LV2_WORKER_SUCCESS;
}

int Host::logVprintf(LV2_Log_Handle h, LV2_URID, const char* fmt, va_list ap) {
    char line[4096];
    // Output longer than 4095 characters is cut short, yet the untruncated length from vsnprintf
    // is what is returned.
    const int n = std::vsnprintf(line, sizeof line, fmt, ap);
    std::string s(line);
    while (!s.empty() && s.back() == '\n') s.pop_back();
    static_cast<Host*>(h)->log_.push_back(s);
    return n;
}

// NOLINTNEXTLINE(cert-dcl50-cpp): the host library calls it through a C-variadic pointer
int Host::logPrintf(LV2_Log_Handle h, LV2_URID type, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = logVprintf(h, type, fmt, ap);
    va_end(ap);
    return n;
}

void Host::runWorker() {
    if (!worker_) return;
    LV2_Handle handle = lilv_instance_get_handle(instance_);
    // A response may schedule more work through scheduleWork, so the outer loop repeats until both
    // queues are empty.
    while (!jobs_.empty() || !responses_.empty()) {
        while (!jobs_.empty()) {
            std::vector<uint8_t> job = std::move(jobs_.front());
            jobs_.pop_front();
            worker_->work(handle, respond, this, uint32_t(job.size()), job.data());
        }
        while (!responses_.empty()) {
            std::vector<uint8_t> r = std::move(responses_.front());
            responses_.pop_front();
            // work_response is bracketed as audio-thread code, since a plugin receives responses
            // in its run context.
            if (audioThreadEnter) audioThreadEnter();
            worker_->work_response(handle, uint32_t(r.size()), r.data());
            if (audioThreadLeave) audioThreadLeave();
        }
    }
    // end_run is called once per drain, after every job and response has been handled.
    if (worker_->end_run) worker_->end_run(handle);
}

void Host::runBlock(uint32_t frameCount) {
    if (audioThreadEnter) audioThreadEnter();
    lilv_instance_run(instance_, frameCount);
    if (audioThreadLeave) audioThreadLeave();
}

// Records the path of any patch:Set carrying a path value into announced_, where the last one in
// the block wins, and any integer patch:Set keyed by a URID into told_ under the property's
// unmapped name.
void Host::readNotify() {
    const auto* seq = reinterpret_cast<const LV2_Atom_Sequence*>(notify_.data());
    const LV2_URID set = world_.map(LV2_PATCH__Set), value = world_.map(LV2_PATCH__value);
    const LV2_URID property = world_.map(LV2_PATCH__property);
    LV2_ATOM_SEQUENCE_FOREACH(seq, ev) {
        if (ev->body.type != world_.map(LV2_ATOM__Object)) continue;
        const auto* obj = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
        if (obj->body.otype != set) continue;
        const LV2_Atom* v = nullptr;
        const LV2_Atom* key = nullptr;
        lv2_atom_object_get(obj, value, &v, property, &key, 0);
        if (v && v->type == world_.map(LV2_ATOM__Path)) announced_ = static_cast<const char*>(LV2_ATOM_BODY_CONST(v));
        if (v && v->type == world_.map(LV2_ATOM__Int) && key && key->type == world_.map(LV2_ATOM__URID)) {
            const char* name = world_.unmap(reinterpret_cast<const LV2_Atom_URID*>(key)->body);
            if (name) told_[name] = reinterpret_cast<const LV2_Atom_Int*>(v)->body;
        }
    }
}

void Host::writeSet(void* f, const char* property, const std::string& path) {
    // An empty path writes no event, which is how run skips a bank or export that was not
    // requested.
    if (path.empty()) return;
    auto* forge = static_cast<LV2_Atom_Forge*>(f);
    LV2_Atom_Forge_Frame obj;
    lv2_atom_forge_frame_time(forge, 0);
    lv2_atom_forge_object(forge, &obj, 0, world_.map(LV2_PATCH__Set));
    lv2_atom_forge_key(forge, world_.map(LV2_PATCH__property));
    lv2_atom_forge_urid(forge, world_.map(property));
    lv2_atom_forge_key(forge, world_.map(LV2_PATCH__value));
    // The length passed includes the terminating null byte.
    lv2_atom_forge_path(forge, path.c_str(), uint32_t(path.size() + 1));
    lv2_atom_forge_pop(forge, &obj);
}

// Each pending parameter becomes one patch:Set carrying an integer value under the prefixed
// property URI; the set is then cleared so it is sent only once, followed by a bare patch:Get when
// one was requested.
void Host::writeParameters(void* f) {
    auto* forge = static_cast<LV2_Atom_Forge*>(f);
    for (const auto& [symbol, value] : pendingParameters_) {
        LV2_Atom_Forge_Frame obj;
        lv2_atom_forge_frame_time(forge, 0);
        lv2_atom_forge_object(forge, &obj, 0, world_.map(LV2_PATCH__Set));
        lv2_atom_forge_key(forge, world_.map(LV2_PATCH__property));
        lv2_atom_forge_urid(forge, world_.map((PLAYTUNE_LV2_PARAM_PREFIX + symbol).c_str()));
        lv2_atom_forge_key(forge, world_.map(LV2_PATCH__value));
        lv2_atom_forge_int(forge, value);
        lv2_atom_forge_pop(forge, &obj);
    }
    pendingParameters_.clear();
    if (pendingGet_) {
        LV2_Atom_Forge_Frame obj;
        lv2_atom_forge_frame_time(forge, 0);
        lv2_atom_forge_object(forge, &obj, 0, world_.map(LV2_PATCH__Get));
        lv2_atom_forge_pop(forge, &obj);
    }
    pendingGet_ = false;
}

// A time:Position at the given frame offset; run sends speed 0 for a stop and speed 1 for a roll.
void Host::writePosition(void* f, uint32_t frame, float speed, int64_t position) {
    auto* forge = static_cast<LV2_Atom_Forge*>(f);
    LV2_Atom_Forge_Frame obj;
    lv2_atom_forge_frame_time(forge, frame);
    lv2_atom_forge_object(forge, &obj, 0, world_.map(LV2_TIME__Position));
    lv2_atom_forge_key(forge, world_.map(LV2_TIME__speed));
    lv2_atom_forge_float(forge, speed);
    lv2_atom_forge_key(forge, world_.map(LV2_TIME__frame));
    lv2_atom_forge_long(forge, position);
    lv2_atom_forge_pop(forge, &obj);
}

// Events must be sorted by frame, counted from the start of this call; output is interleaved left
// and right, 2 × frameCount floats.
std::vector<float> Host::run(uint32_t frameCount, uint32_t blockSize, const std::vector<MidiAt>& events) {
    if (blockSize > maxBlock_) throw std::runtime_error("block too large for the test host");
    std::vector<float> out;
    out.reserve(2 * size_t(frameCount));
    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, world_.mapFeature());
    const LV2_URID midiEvent = world_.map(LV2_MIDI__MidiEvent);
    size_t next = 0;
    for (uint32_t start = 0; start < frameCount; start += blockSize) {
        const uint32_t n = std::min(blockSize, frameCount - start);
        lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(control_.data()), kAtomBufferBytes);
        LV2_Atom_Forge_Frame seq;
        lv2_atom_forge_sequence_head(&forge, &seq, 0);
        if (pendingStop_) writePosition(&forge, 0, 0.0f, stopPosition_);
        pendingStop_ = false;
        writeSet(&forge, PLAYTUNE_LV2_BANK, pendingBank_);
        writeSet(&forge, PLAYTUNE_LV2_EXPORT, pendingExport_);
        pendingBank_.clear();
        pendingExport_.clear();
        writeParameters(&forge);
        for (; next < events.size() && events[next].frame < start + n; ++next) {
            // The roll is written just before the first event at or after its frame, so timestamps
            // never go backwards: with 256-frame blocks, rollAt_ 300 and an event at 310, the
            // position goes at offset 44, then the event at 54.
            if (rollAt_ >= int64_t(start) && rollAt_ <= int64_t(events[next].frame)) {
                writePosition(&forge, uint32_t(rollAt_) - start, 1.0f, int64_t(rollPosition_));
                rollAt_ = -1;
            }
            lv2_atom_forge_frame_time(&forge, events[next].frame - start);
            lv2_atom_forge_atom(&forge, uint32_t(events[next].bytes.size()), midiEvent);
            lv2_atom_forge_write(&forge, events[next].bytes.data(), uint32_t(events[next].bytes.size()));
        }
        // A roll with no event after it in this block is written after all of them; every event
        // already written lies before its frame.
        if (rollAt_ >= int64_t(start) && rollAt_ < int64_t(start) + int64_t(n)) {
            writePosition(&forge, uint32_t(rollAt_) - start, 1.0f, int64_t(rollPosition_));
            rollAt_ = -1;
        }
        lv2_atom_forge_pop(&forge, &seq);
        auto* notify = reinterpret_cast<LV2_Atom_Sequence*>(notify_.data());
        // Notify is offered to the plugin as an empty atom whose size is the free room, reset
        // every block because the plugin writes its sequence over it.
        notify->atom.type = 0;
        notify->atom.size = notifyCapacity_;
        runBlock(n);
        readNotify();
        for (uint32_t i = 0; i < n; ++i) {
            out.push_back(left_[i]);
            out.push_back(right_[i]);
        }
        runWorker();
    }
    return out;
}

// Runs one block with an empty control sequence, then drains the worker; it neither reads notify
// nor copies audio out.
void Host::process(uint32_t frameCount) {
    auto* control = reinterpret_cast<LV2_Atom_Sequence*>(control_.data());
    control->atom.type = world_.map(LV2_ATOM__Sequence);
    control->atom.size = sizeof(LV2_Atom_Sequence_Body);
    control->body.unit = 0;
    control->body.pad = 0;
    auto* notify = reinterpret_cast<LV2_Atom_Sequence*>(notify_.data());
    notify->atom.type = 0;
    notify->atom.size = uint32_t(kAtomBufferBytes - sizeof(LV2_Atom));
    runBlock(frameCount);
    runWorker();
}

bool Host::runUntilBankAnnounced(uint32_t blockSize, uint32_t maxBlocks) {
    // Cleared first, so only an announcement made during these blocks counts; at most blockSize ×
    // maxBlocks frames are run.
    announced_.clear();
    for (uint32_t i = 0; i < maxBlocks; ++i) {
        run(blockSize, blockSize);
        if (!announced_.empty()) return true;
    }
    return false;
}

}  // namespace playtune::lv2test
