// The LV2 door to the engine: host blocks and atom MIDI in, two audio
// outputs out. Banks are compiled on the host's worker thread and swapped in
// between two blocks; run() only renders, applies messages at their frames
// and hands jobs to the worker.
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/core/lv2_util.h>
#include <lv2/log/logger.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <cmath>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "plugin/lv2/bank.h"
#include "plugin/lv2/controls.h"
#include "plugin/lv2/instrument.h"
#include "plugin/lv2/text_keys.h"
#include "plugin/lv2/uris.h"
#include "songformat/file_io.h"
#include "songformat/song_decompiler.h"

namespace playtune {
namespace {

enum Port : uint32_t { kControl = 0, kNotify = 1, kOutLeft = 2, kOutRight = 3, kSeed = 4, kLatency = 5, kTextKeys = 6 };

constexpr float kMaxSeed = 16777215.0f;  // every integer up to it is exact in a float port
constexpr double kWatchSeconds = 0.25;   // how often the bank file is looked at
constexpr size_t kMaxPathBytes = 4096;
// Room one parameter's patch:Set takes in the notify port (event header,
// object header, property and Int value come to 72 bytes), with a margin.
constexpr uint32_t kSetBytes = 96;
constexpr uint32_t kPrerollMidi = 256;  // messages kept from the latency before a roll

// A MIDI message with the host frame it came at, counted since instantiation.
struct HeldMidi {
    uint64_t at;
    uint8_t bytes[3];
    uint8_t size;
};

struct Uris {
    LV2_URID atomPath, atomSequence, atomUrid, atomObject, atomBlank, midiEvent;
    LV2_URID patchSet, patchGet, patchProperty, patchValue, bank, exportBank, edits, bankText, atomString;
    LV2_URID timePosition, timeSpeed, timeFrame, atomFloat, atomLong, atomInt, atomDouble, atomBool;
    std::array<LV2_URID, kControlCount> control;  // each control parameter's name

    void map(LV2_URID_Map* m) {
        auto u = [m](const char* uri) { return m->map(m->handle, uri); };
        atomPath = u(LV2_ATOM__Path);
        atomSequence = u(LV2_ATOM__Sequence);
        atomUrid = u(LV2_ATOM__URID);
        atomObject = u(LV2_ATOM__Object);
        atomBlank = u(LV2_ATOM__Blank);
        midiEvent = u(LV2_MIDI__MidiEvent);
        patchSet = u(LV2_PATCH__Set);
        patchGet = u(LV2_PATCH__Get);
        patchProperty = u(LV2_PATCH__property);
        patchValue = u(LV2_PATCH__value);
        bank = u(PLAYTUNE_LV2_BANK);
        exportBank = u(PLAYTUNE_LV2_EXPORT);
        edits = u(PLAYTUNE_LV2_EDITS);
        bankText = u(PLAYTUNE_LV2_BANK_TEXT);
        atomString = u(LV2_ATOM__String);
        timePosition = u(LV2_TIME__Position);
        timeSpeed = u(LV2_TIME__speed);
        timeFrame = u(LV2_TIME__frame);
        atomLong = u(LV2_ATOM__Long);
        atomFloat = u(LV2_ATOM__Float);
        atomInt = u(LV2_ATOM__Int);
        atomDouble = u(LV2_ATOM__Double);
        atomBool = u(LV2_ATOM__Bool);
        for (int k = 0; k < kControlCount; ++k) control[size_t(k)] = u(controlInfo(k).uri);
    }
};

// Messages between run() and the worker, copied by the host.
enum class Job : uint32_t { kLoad, kCheck, kFree, kInstall, kExport };
struct JobHeader {
    Job job;
};
struct BankMessage {  // kFree, kInstall
    Job job;
    Bank* bank;
};

struct Plugin {
    Instrument in;
    Uris uris{};
    LV2_URID_Map* map = nullptr;
    LV2_Worker_Schedule* schedule = nullptr;
    LV2_Log_Logger logger{};
    LV2_Atom_Forge forge{};

    const LV2_Atom_Sequence* control = nullptr;
    LV2_Atom_Sequence* notify = nullptr;
    float* out[2] = {nullptr, nullptr};
    const float* seed = nullptr;
    float* latency = nullptr;
    const float* textKeys = nullptr;
    int editProgram = 0;
    BankEdits edits;
    // The value each control has, as it plays: written by the audio thread
    // (and a restore), read by a state save from any thread.
    std::array<std::atomic<int16_t>, kControlCount> shown{};
    std::bitset<kControlCount> unannounced;  // values the host has not been told yet

    std::unique_ptr<Bank> bank;  // the bank the engine plays; owned by the audio side
    bool startPending = true;    // start the engine before the next block
    bool rolling = false;        // the host's transport, as its last position said
    bool announceBank = false;   // tell the host the bank path in the next block
    uint32_t framesSinceCheck = 0;
    uint32_t framesPerCheck = 0;
    // The host's last blocks and positions, for a roll that began before
    // its position came (see replayPreroll).
    uint64_t framesRun = 0;  // host frames since instantiation
    HeldMidi preroll[kPrerollMidi] = {};
    uint32_t prerollNext = 0;    // the ring's oldest message, overwritten next
    int64_t transportFrame = 0;  // the last position's frame, at host frame transportAt
    uint64_t transportAt = 0;
    bool transportSeen = false;
    uint8_t jobBuffer[sizeof(JobHeader) + sizeof(uint32_t) + kMaxPathBytes] = {};

    // The worker's own record of the file it watches.
    std::string watchedPath;
    timespec watchedModified{};
    // The path and text of the last bank loaded, for saving state from any thread.
    std::mutex pathLock;
    std::string bankPath;
    std::string bankText;
};

uint32_t seedFromPort(const float* port) {
    if (!port) return 0;
    const float v = *port;
    if (!(v > 0.0f)) return 0;
    return uint32_t(v < kMaxSeed ? v : kMaxSeed);
}

// ---- the controls ----------------------------------------------------------

// The value a control has now: the bank's byte (its edits are written into
// it), or without a bank (or a patch for the edited program) the edit or
// the default.
int controlValue(Plugin* p, int k) {
    const ControlInfo& c = controlInfo(k);
    Bank* bank = p->bank.get();
    int16_t edit = -1;
    const uint8_t* bytes = nullptr;
    switch (c.kind) {
        case ControlKind::kProgram: return p->editProgram;
        case ControlKind::kGlobal:
            edit = p->edits.global[size_t(c.index)].load(std::memory_order_relaxed);
            bytes = bank ? bankGlobals(*bank) : nullptr;
            break;
        case ControlKind::kPatch:
        case ControlKind::kPolyphony:
            edit = p->edits.patch[size_t(p->editProgram)][size_t(c.index)].load(std::memory_order_relaxed);
            bytes = bank ? bankPatch(*bank, p->editProgram) : nullptr;
            break;
    }
    if (bytes) return bytes[c.index];
    return edit >= 0 ? edit : c.initial;
}

void show(Plugin* p, int k) {
    p->shown[size_t(k)].store(int16_t(controlValue(p, k)), std::memory_order_relaxed);
    p->unannounced.set(size_t(k));
}

// Every control, after a bank came in or a restore: the host is told them all.
void showAll(Plugin* p) {
    for (int k = 0; k < kControlCount; ++k) show(p, k);
}

// A control the host set: the edit goes into the table and into the bank's
// bytes, where the engine reads it at its next internal frame. A value the
// control already has records no edit, so a host that echoes what it was
// told does not pin the bank file's value.
void applyControl(Plugin* p, int k, double value) {
    const ControlInfo& c = controlInfo(k);
    const long v = std::isfinite(value)
                       ? std::clamp(std::lround(std::clamp(value, -1e6, 1e6)), long(c.minimum), long(c.maximum))
                       : long(c.initial);
    if (v == controlValue(p, k)) {
        p->unannounced.set(size_t(k));  // told again: it may have asked for a value out of range
        return;
    }
    Bank* bank = p->bank.get();
    switch (c.kind) {
        case ControlKind::kProgram:
            p->editProgram = int(v);
            for (int n = 0; n < kControlCount; ++n) {
                const ControlKind kind = controlInfo(n).kind;
                if (kind == ControlKind::kPatch || kind == ControlKind::kPolyphony) show(p, n);
            }
            break;
        case ControlKind::kGlobal:
            p->edits.global[size_t(c.index)].store(int16_t(v), std::memory_order_relaxed);
            if (bank) {
                bankGlobals(*bank)[c.index] = uint8_t(v);
                if (!p->startPending && p->in.rateSupported) setGlobalParams(p->in.engine, bankGlobals(*bank));
            }
            break;
        case ControlKind::kPatch:
        case ControlKind::kPolyphony: {
            const int index = c.index;  // a patch byte: a parameter or the polyphony
            p->edits.patch[size_t(p->editProgram)][size_t(index)].store(int16_t(v), std::memory_order_relaxed);
            if (uint8_t* patch = bank ? bankPatch(*bank, p->editProgram) : nullptr) patch[index] = uint8_t(v);
            break;
        }
    }
    show(p, k);
}

int controlOf(const Plugin* p, LV2_URID key) {
    for (int k = 0; k < kControlCount; ++k)
        if (p->uris.control[size_t(k)] == key) return k;
    return -1;
}

// A number in any of the atom types a host may send a parameter's value as.
bool numberOf(const Uris& u, const LV2_Atom* a, double& out) {
    const void* body = LV2_ATOM_BODY_CONST(a);
    if (a->type == u.atomInt || a->type == u.atomBool) out = *static_cast<const int32_t*>(body);
    else if (a->type == u.atomLong) out = double(*static_cast<const int64_t*>(body));
    else if (a->type == u.atomFloat) out = *static_cast<const float*>(body);
    else if (a->type == u.atomDouble) out = *static_cast<const double*>(body);
    else return false;
    return true;
}

// ---- instantiation -------------------------------------------------------

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) {
    // Value-initialised: the engine inside starts as zeros, as initEngine expects.
    auto* p = new (std::nothrow) Plugin();
    if (!p) return nullptr;
    LV2_Log_Log* log = nullptr;
    const char* missing = lv2_features_query(features, LV2_LOG__log, &log, false, LV2_URID__map, &p->map, true,
                                             LV2_WORKER__schedule, &p->schedule, true, nullptr);
    lv2_log_logger_init(&p->logger, p->map, log);
    if (missing) {
        lv2_log_error(&p->logger, "playtune: the host lacks the feature %s\n", missing);
        delete p;
        return nullptr;
    }
    p->uris.map(p->map);
    lv2_atom_forge_init(&p->forge, p->map);
    showAll(p);
    // Whole rates only, and only in range before the conversion to an integer.
    const bool whole = rate >= kMinHostRate && rate <= kMaxHostRate && rate == std::floor(rate);
    if (!whole || !instrumentSetRate(p->in, int32_t(rate)))
        lv2_log_error(&p->logger, "playtune: the instrument cannot play at %g Hz (%d to %d Hz); it stays silent\n",
                      rate, kMinHostRate, kMaxHostRate);
    p->framesPerCheck = uint32_t(std::lround(rate * kWatchSeconds));
    if (p->framesPerCheck == 0) p->framesPerCheck = 1;
    return p;
}

void connectPort(LV2_Handle h, uint32_t port, void* data) {
    auto* p = static_cast<Plugin*>(h);
    switch (port) {
        case kControl: p->control = static_cast<const LV2_Atom_Sequence*>(data); break;
        case kNotify: p->notify = static_cast<LV2_Atom_Sequence*>(data); break;
        case kOutLeft: p->out[0] = static_cast<float*>(data); break;
        case kOutRight: p->out[1] = static_cast<float*>(data); break;
        case kSeed: p->seed = static_cast<const float*>(data); break;
        case kLatency: p->latency = static_cast<float*>(data); break;
        case kTextKeys: p->textKeys = static_cast<const float*>(data); break;
        default: break;
    }
}

void activate(LV2_Handle h) {
    auto* p = static_cast<Plugin*>(h);
    p->startPending = true;
}

// ---- the audio thread ----------------------------------------------------

void schedulePathJob(Plugin* p, Job job, const char* path, uint32_t size) {
    if (size == 0 || size > kMaxPathBytes) return;
    const JobHeader head{job};
    std::memcpy(p->jobBuffer, &head, sizeof head);
    std::memcpy(p->jobBuffer + sizeof head, path, size);
    p->schedule->schedule_work(p->schedule->handle, uint32_t(sizeof head + size), p->jobBuffer);
}

void handleObject(Plugin* p, const LV2_Atom_Object* obj) {
    const Uris& u = p->uris;
    const LV2_Atom* property = nullptr;
    const LV2_Atom* value = nullptr;
    lv2_atom_object_get(obj, u.patchProperty, &property, u.patchValue, &value, 0);
    const LV2_URID key =
        property && property->type == u.atomUrid ? reinterpret_cast<const LV2_Atom_URID*>(property)->body : 0;
    if (obj->body.otype == u.patchGet) {
        // One parameter, or with none named every one.
        if (key == 0 || key == u.bank) p->announceBank = true;
        if (key == 0) p->unannounced.set();
        else if (const int k = controlOf(p, key); k >= 0) p->unannounced.set(size_t(k));
        return;
    }
    if (obj->body.otype != u.patchSet || key == 0 || !value) return;
    if (value->type == u.atomPath) {
        const char* path = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
        if (key == u.bank) schedulePathJob(p, Job::kLoad, path, value->size);
        else if (key == u.exportBank) schedulePathJob(p, Job::kExport, path, value->size);
        return;
    }
    double number = 0;
    if (const int k = controlOf(p, key); k >= 0 && numberOf(u, value, number)) applyControl(p, k, number);
}

void writeBankNotice(Plugin* p) {
    if (!p->bank) return;
    const Uris& u = p->uris;
    LV2_Atom_Forge_Frame frame;
    lv2_atom_forge_frame_time(&p->forge, 0);
    lv2_atom_forge_object(&p->forge, &frame, 0, u.patchSet);
    lv2_atom_forge_key(&p->forge, u.patchProperty);
    lv2_atom_forge_urid(&p->forge, u.bank);
    lv2_atom_forge_key(&p->forge, u.patchValue);
    lv2_atom_forge_path(&p->forge, p->bank->path.c_str(), uint32_t(p->bank->path.size() + 1));
    lv2_atom_forge_pop(&p->forge, &frame);
}

// Tells the host the values it has not been told, as patch:Set messages,
// as many as the notify port holds; the rest follow in the next blocks.
void writeControlNotices(Plugin* p) {
    const Uris& u = p->uris;
    for (int k = 0; k < kControlCount && p->unannounced.any(); ++k) {
        if (!p->unannounced.test(size_t(k))) continue;
        if (p->forge.offset + kSetBytes > p->forge.size) return;
        LV2_Atom_Forge_Frame obj;
        lv2_atom_forge_frame_time(&p->forge, 0);
        lv2_atom_forge_object(&p->forge, &obj, 0, u.patchSet);
        lv2_atom_forge_key(&p->forge, u.patchProperty);
        lv2_atom_forge_urid(&p->forge, u.control[size_t(k)]);
        lv2_atom_forge_key(&p->forge, u.patchValue);
        lv2_atom_forge_int(&p->forge, p->shown[size_t(k)].load(std::memory_order_relaxed));
        lv2_atom_forge_pop(&p->forge, &obj);
        p->unannounced.reset(size_t(k));
    }
}

void writeNotices(Plugin* p) {
    if (!p->notify) return;
    const uint32_t capacity = p->notify->atom.size;
    lv2_atom_forge_set_buffer(&p->forge, reinterpret_cast<uint8_t*>(p->notify), capacity);
    LV2_Atom_Forge_Frame frame;
    if (!lv2_atom_forge_sequence_head(&p->forge, &frame, 0)) return;
    // The bank's path goes first and whole: a path longer than the room is not sent.
    if (p->announceBank && p->bank && p->forge.offset + kSetBytes + p->bank->path.size() <= p->forge.size) {
        writeBankNotice(p);
        p->announceBank = false;
    }
    writeControlNotices(p);
    lv2_atom_forge_pop(&p->forge, &frame);
}

void startEngine(Plugin* p) {
    p->in.seed = seedFromPort(p->seed);
    instrumentStart(p->in);
    p->startPending = false;
}

// A transport position from the host: true when it starts the transport
// rolling, with the position it starts from (host frames, 0 when the host
// does not say). The song starts where the transport starts, as a song's
// reset starts it, so that a render of the session comes out the same
// wherever the host activated the plugin before it; each channel then takes
// the program and controllers the song has there.
bool startsRolling(Plugin* p, const LV2_Atom_Object* obj, uint64_t& position) {
    const LV2_Atom* speed = nullptr;
    const LV2_Atom* frame = nullptr;
    lv2_atom_object_get(obj, p->uris.timeSpeed, &speed, p->uris.timeFrame, &frame, 0);
    if (!speed || speed->type != p->uris.atomFloat) return false;
    const bool rolling = reinterpret_cast<const LV2_Atom_Float*>(speed)->body != 0.0f;
    const bool starts = rolling && !p->rolling;
    p->rolling = rolling;
    position = 0;
    if (frame && frame->type == p->uris.atomLong)
        position = uint64_t(std::max<int64_t>(0, reinterpret_cast<const LV2_Atom_Long*>(frame)->body));
    return starts;
}

// A host that compensates the latency the plugin reports reads its tracks
// that far ahead of its transport: the MIDI of the roll's first frames comes
// in the blocks before the position that starts the roll, while the
// transport, said stopped, runs up to it. The messages of the last latency's
// worth of frames are kept, to start the song with them.
void keepForRoll(Plugin* p, uint64_t at, const uint8_t* message, uint32_t size) {
    if (instrumentLatency(p->in) == 0 || size == 0 || size > 3) return;
    HeldMidi& m = p->preroll[p->prerollNext];
    m.at = at;
    std::memcpy(m.bytes, message, size);
    m.size = uint8_t(size);
    p->prerollNext = (p->prerollNext + 1) % kPrerollMidi;
}

// True when the host's transport, by its positions, ran on with its blocks
// into this one, which came at host frame at.
bool transportRanInto(Plugin* p, const LV2_Atom_Object* obj, uint64_t at) {
    const LV2_Atom* frame = nullptr;
    lv2_atom_object_get(obj, p->uris.timeFrame, &frame, 0);
    if (!frame || frame->type != p->uris.atomLong) {
        p->transportSeen = false;
        return false;
    }
    const int64_t now = reinterpret_cast<const LV2_Atom_Long*>(frame)->body;
    const bool ran = p->transportSeen && p->transportFrame + int64_t(at - p->transportAt) == now;
    p->transportFrame = now;
    p->transportAt = at;
    p->transportSeen = true;
    return ran;
}

// Right after the engine started for a roll at host frame rollAt whose
// transport ran up to it: when MIDI came in the latency before the roll,
// the song started there, with it. The fresh engine plays those frames
// again, unheard, with their messages at their frames, so that from the
// roll on the host gets what a start at the first of them gives, and the
// song's first events sound where the host placed them. Messages waiting at
// the roll's own frame stay queued for it.
void replayPreroll(Plugin* p, uint64_t rollAt) {
    const uint64_t latency = instrumentLatency(p->in);
    const uint64_t from = rollAt > latency ? rollAt - latency : 0;
    bool any = false;
    for (const HeldMidi& m : p->preroll) any = any || (m.size && m.at >= from && m.at < rollAt);
    if (!any) return;
    Instrument& in = p->in;
    QueuedMidi waiting[kMaxQueuedMidi] = {};
    const uint32_t waitingCount = in.queuedCount;
    std::copy_n(in.queued, waitingCount, waiting);
    in.queuedCount = 0;
    float left[256], right[256];
    uint64_t done = from;
    auto playTo = [&](uint64_t frame) {
        while (done < frame) {
            const auto n = uint32_t(std::min<uint64_t>(std::size(left), frame - done));
            instrumentRender(in, left, right, n);
            done += n;
        }
    };
    for (uint32_t k = 0; k < kPrerollMidi; ++k) {  // oldest first
        const HeldMidi& m = p->preroll[(p->prerollNext + k) % kPrerollMidi];
        if (!m.size || m.at < from || m.at >= rollAt) continue;
        if (m.at != done) instrumentFlushMidi(in);
        playTo(m.at);
        instrumentQueueMidi(in, m.bytes, m.size);
    }
    instrumentFlushMidi(in);
    playTo(rollAt);
    std::copy_n(waiting, waitingCount, in.queued);
    in.queuedCount = waitingCount;
}

void run(LV2_Handle h, uint32_t frames) {
    auto* p = static_cast<Plugin*>(h);
    if (p->latency) *p->latency = float(instrumentLatency(p->in));
    if (p->startPending) startEngine(p);

    uint32_t done = 0;
    auto renderTo = [&](uint32_t frame) {
        if (frame > frames) frame = frames;
        if (frame <= done) return;
        instrumentRender(p->in, p->out[0] + done, p->out[1] + done, frame - done);
        done = frame;
    };
    if (p->control) {
        const bool keys = p->textKeys && *p->textKeys > 0.5f;
        int64_t queuedAt = -1;
        LV2_ATOM_SEQUENCE_FOREACH(p->control, ev) {
            if (ev->time.frames != queuedAt) instrumentFlushMidi(p->in);
            renderTo(uint32_t(ev->time.frames));
            const uint64_t at = p->framesRun + uint64_t(ev->time.frames);
            if (ev->body.type == p->uris.midiEvent) {
                const auto* message = static_cast<const uint8_t*>(LV2_ATOM_BODY_CONST(&ev->body));
                uint8_t replaced[3];
                switch (keys ? textKeyAction(message, ev->body.size, replaced) : TextKeyAction::kPass) {
                    case TextKeyAction::kPass:
                        instrumentQueueMidi(p->in, message, ev->body.size);
                        keepForRoll(p, at, message, ev->body.size);
                        break;
                    case TextKeyAction::kReplace:
                        instrumentQueueMidi(p->in, replaced, 3);
                        keepForRoll(p, at, replaced, 3);
                        break;
                    case TextKeyAction::kDrop: break;
                }
                queuedAt = ev->time.frames;
            } else if (ev->body.type == p->uris.atomObject || ev->body.type == p->uris.atomBlank) {
                const auto* obj = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
                if (obj->body.otype == p->uris.timePosition) {
                    uint64_t position = 0;
                    const bool ran = transportRanInto(p, obj, at);
                    if (startsRolling(p, obj, position)) {
                        startEngine(p);
                        instrumentChase(p->in, position);
                        if (ran) replayPreroll(p, at);
                    }
                } else {
                    handleObject(p, obj);
                }
            }
        }
        instrumentFlushMidi(p->in);
    }
    renderTo(frames);
    writeNotices(p);
    p->framesRun += frames;

    p->framesSinceCheck += frames;
    if (p->framesSinceCheck >= p->framesPerCheck) {
        p->framesSinceCheck = 0;
        const JobHeader head{Job::kCheck};
        p->schedule->schedule_work(p->schedule->handle, sizeof head, &head);
    }
}

// ---- the worker ----------------------------------------------------------

// A bank that cannot be loaded, said as it is: a previous bank plays on, or
// with none the instrument stays silent.
void reportLoadFailure(Plugin* p, const std::string& error) {
    bool loaded = false;
    {
        std::lock_guard<std::mutex> lock(p->pathLock);
        loaded = !p->bankPath.empty();
    }
    lv2_log_error(&p->logger, "%s (%s)\n", error.c_str(),
                  loaded ? "the previous bank stays" : "no bank is loaded: the instrument stays silent");
}

void rememberBank(Plugin* p, const Bank& bank) {
    std::lock_guard<std::mutex> lock(p->pathLock);
    p->bankPath = bank.path;
    p->bankText = bank.text;
}

// Compiles the file and hands the bank to the audio thread, or reports why not.
void loadOnWorker(Plugin* p, const std::string& path, LV2_Worker_Respond_Function respond,
                  LV2_Worker_Respond_Handle rh) {
    p->watchedPath = path;
    std::string error;
    std::unique_ptr<Bank> bank = loadBank(path, error);
    // The time the load saw, so a broken file is reported once per save.
    p->watchedModified = bank ? bank->modified : fileModified(path);
    if (!bank) {
        reportLoadFailure(p, error);
        return;
    }
    rememberBank(p, *bank);
    const BankMessage m{Job::kInstall, bank.get()};
    if (respond(rh, sizeof m, &m) == LV2_WORKER_SUCCESS) static_cast<void>(bank.release());  // the response owns it now
}

// The watched file's bank with the edits, written as a song file beside a
// MIDI file of the same name (which is not written).
void exportOnWorker(Plugin* p, const std::string& target) {
    std::string error;
    std::unique_ptr<Bank> bank = p->watchedPath.empty() ? nullptr : loadBank(p->watchedPath, error);
    if (!bank) {
        lv2_log_error(&p->logger, "playtune: cannot export to %s: %s\n", target.c_str(),
                      p->watchedPath.empty() ? "no bank is loaded" : error.c_str());
        return;
    }
    applyEdits(*bank, p->edits);
    DecompiledSong song;
    const std::string midiName = std::filesystem::path(target).stem().string() + ".mid";
    if (!decompileSong(bank->image.data(), bank->image.size(), midiName, song, error) ||
        !writeFilesAtomic({{target, std::vector<uint8_t>(song.toml.begin(), song.toml.end())}}, error)) {
        lv2_log_error(&p->logger, "playtune: cannot export to %s: %s\n", target.c_str(), error.c_str());
        return;
    }
    lv2_log_note(&p->logger, "playtune: exported the edited bank to %s\n", target.c_str());
}

std::string pathFromJob(const char* bytes, uint32_t size) {
    std::string path(bytes + sizeof(JobHeader), size - sizeof(JobHeader));
    path.resize(std::strlen(path.c_str()));  // the atom's string ends with its zero
    return path;
}

LV2_Worker_Status work(LV2_Handle h, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle rh, uint32_t size,
                       const void* data) {
    auto* p = static_cast<Plugin*>(h);
    if (size < sizeof(JobHeader)) return LV2_WORKER_ERR_UNKNOWN;
    JobHeader head{};
    std::memcpy(&head, data, sizeof head);
    const auto* bytes = static_cast<const char*>(data);
    switch (head.job) {
        case Job::kLoad: loadOnWorker(p, pathFromJob(bytes, size), respond, rh); break;
        case Job::kExport: exportOnWorker(p, pathFromJob(bytes, size)); break;
        case Job::kCheck: {
            if (p->watchedPath.empty()) break;
            const timespec now = fileModified(p->watchedPath);
            if (now.tv_sec == 0 && now.tv_nsec == 0) break;  // gone for now, perhaps mid-save
            if (now.tv_sec != p->watchedModified.tv_sec || now.tv_nsec != p->watchedModified.tv_nsec)
                loadOnWorker(p, p->watchedPath, respond, rh);
            break;
        }
        case Job::kFree: {
            BankMessage m{};
            if (size != sizeof m) return LV2_WORKER_ERR_UNKNOWN;
            std::memcpy(&m, data, sizeof m);
            delete m.bank;
            break;
        }
        default: return LV2_WORKER_ERR_UNKNOWN;
    }
    return LV2_WORKER_SUCCESS;
}

// On the audio thread between two blocks: the new bank starts a fresh engine.
LV2_Worker_Status workResponse(LV2_Handle h, uint32_t size, const void* data) {
    auto* p = static_cast<Plugin*>(h);
    BankMessage m{};
    if (size != sizeof m) return LV2_WORKER_ERR_UNKNOWN;
    std::memcpy(&m, data, sizeof m);
    if (m.job != Job::kInstall) return LV2_WORKER_ERR_UNKNOWN;
    applyEdits(*m.bank, p->edits);
    Bank* old = p->bank.release();
    p->bank.reset(m.bank);
    p->in.bank = m.bank;
    p->startPending = true;
    p->announceBank = true;
    showAll(p);
    if (old) {
        const BankMessage f{Job::kFree, old};
        if (p->schedule->schedule_work(p->schedule->handle, sizeof f, &f) != LV2_WORKER_SUCCESS)
            p->bank.get_deleter()(old);  // the host's queue is full: rather a late free than a leak
    }
    return LV2_WORKER_SUCCESS;
}

// ---- state ---------------------------------------------------------------

// A path as the host's session keeps it (abstract) or as files are opened
// (absolute); unchanged when the host maps no paths.
std::string mapStatePath(const LV2_Feature* const* features, const std::string& path, bool toAbstract) {
    LV2_State_Map_Path* mapPath = nullptr;
    LV2_State_Free_Path* freePath = nullptr;
    lv2_features_query(features, LV2_STATE__mapPath, &mapPath, false, LV2_STATE__freePath, &freePath, false, nullptr);
    if (!mapPath) return path;
    char* mapped = toAbstract ? mapPath->abstract_path(mapPath->handle, path.c_str())
                              : mapPath->absolute_path(mapPath->handle, path.c_str());
    if (!mapped) return path;
    std::string out = mapped;
    if (freePath) freePath->free_path(freePath->handle, mapped);
    else std::free(mapped);
    return out;
}

LV2_State_Status save(LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle sh, uint32_t,
                      const LV2_Feature* const* features) {
    auto* p = static_cast<Plugin*>(h);
    // Every control's value as it plays, so that the saved state shows the
    // bank's values; a restore plays the bank and its edits, kept below.
    for (int k = 0; k < kControlCount; ++k) {
        const int32_t value = p->shown[size_t(k)].load(std::memory_order_relaxed);
        const LV2_State_Status st = store(sh, p->uris.control[size_t(k)], &value, sizeof value, p->uris.atomInt,
                                          LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
        if (st != LV2_STATE_SUCCESS) return st;
    }
    const std::string edits = p->edits.text();
    if (!edits.empty()) {
        const LV2_State_Status st = store(sh, p->uris.edits, edits.c_str(), edits.size() + 1, p->uris.atomString,
                                          LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
        if (st != LV2_STATE_SUCCESS) return st;
    }
    std::string path, text;
    {
        std::lock_guard<std::mutex> lock(p->pathLock);
        path = p->bankPath;
        text = p->bankText;
    }
    if (path.empty()) return LV2_STATE_SUCCESS;
    // The text travels with the session, so that a session moved, copied or
    // archived without the file plays the same bank; the path keeps the
    // file's later saves coming in while it exists.
    LV2_State_Status st = store(sh, p->uris.bankText, text.c_str(), text.size() + 1, p->uris.atomString,
                                LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    if (st != LV2_STATE_SUCCESS) return st;
    const std::string stored = mapStatePath(features, path, true);
    return store(sh, p->uris.bank, stored.c_str(), stored.size() + 1, p->uris.atomPath,
                 LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

LV2_State_Status restore(LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle sh, uint32_t,
                         const LV2_Feature* const* features) {
    auto* p = static_cast<Plugin*>(h);
    size_t size = 0;
    uint32_t type = 0, flags = 0;
    const void* text = retrieve(sh, p->uris.edits, &size, &type, &flags);
    if (!text) p->edits.clear();
    else if (type != p->uris.atomString || !p->edits.parse(std::string(static_cast<const char*>(text),
                                                                       strnlen(static_cast<const char*>(text), size))))
        lv2_log_error(&p->logger, "playtune: the saved control edits are unreadable; the previous ones stay\n");
    // The edited program comes back; the other values are the bank's and its edits'.
    const void* program = retrieve(sh, p->uris.control[size_t(kProgramControl)], &size, &type, &flags);
    p->editProgram = program && type == p->uris.atomInt && size == sizeof(int32_t)
                         ? std::clamp(*static_cast<const int32_t*>(program), 0, kBankPrograms - 1)
                         : 0;
    showAll(p);
    const void* value = retrieve(sh, p->uris.bank, &size, &type, &flags);
    if (!value || type != p->uris.atomPath || size == 0) return LV2_STATE_SUCCESS;
    const std::string path = mapStatePath(
        features, std::string(static_cast<const char*>(value), strnlen(static_cast<const char*>(value), size)), false);
    // The host runs no block during a restore: the bank is loaded and
    // installed right here. The file comes first, as it may have been edited
    // since; without it the session's own copy plays.
    std::string error;
    std::unique_ptr<Bank> bank = loadBank(path, error);
    p->watchedPath = path;
    p->watchedModified = bank ? bank->modified : fileModified(path);
    const void* kept = retrieve(sh, p->uris.bankText, &size, &type, &flags);
    if (!bank && kept && type == p->uris.atomString) {
        std::string keptError;
        bank = loadBankText(path,
                            std::string(static_cast<const char*>(kept), strnlen(static_cast<const char*>(kept), size)),
                            keptError);
        if (bank) lv2_log_note(&p->logger, "playtune: %s; playing the bank kept in the session\n", error.c_str());
        else error = keptError;
    }
    if (!bank) {
        reportLoadFailure(p, error);
        return LV2_STATE_ERR_UNKNOWN;
    }
    rememberBank(p, *bank);
    applyEdits(*bank, p->edits);
    p->bank = std::move(bank);
    p->in.bank = p->bank.get();
    p->startPending = true;
    p->announceBank = true;
    showAll(p);
    return LV2_STATE_SUCCESS;
}

const void* extensionData(const char* uri) {
    static const LV2_Worker_Interface worker = {work, workResponse, nullptr};
    static const LV2_State_Interface state = {save, restore};
    if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &worker;
    if (std::strcmp(uri, LV2_STATE__interface) == 0) return &state;
    return nullptr;
}

void cleanup(LV2_Handle h) {
    auto* p = static_cast<Plugin*>(h);
    instrumentFree(p->in);
    delete p;
}

const LV2_Descriptor kDescriptor = {PLAYTUNE_LV2_URI, instantiate, connectPort,  activate, run,
                                    nullptr,          cleanup,     extensionData};

}  // namespace
}  // namespace playtune

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &playtune::kDescriptor : nullptr;
}
