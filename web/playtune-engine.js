// Starts one instance of the engine's WebAssembly module and gives it the
// song. The module needs only three things from outside: a clock (its noise
// generators take their seeds from it, as the console players take theirs
// from the processor's cycle counter), an exit, which it never calls, and a
// note that its memory grew (the clock sees that for itself).
// This script is inlined twice in a song's page: before the page's own
// script and before the audio worklet's.

// nowMs returns milliseconds. The worklet's instance may read the clock while
// rendering, so the clock allocates nothing once the song is loaded.
async function startEngine(module, nowMs) {
  let memory = null;
  let words = null;  // the memory as 32-bit words, made again only if it grew (while loading)
  let ticks = 0;
  const imports = {
    env: { emscripten_notify_memory_growth() {} },
    wasi_snapshot_preview1: {
      // Nanoseconds as a 64-bit count at out. Only the low bits reach the
      // seeds; the tick count keeps two reads within one millisecond apart.
      clock_time_get(id, precision, out) {
        if (words.buffer !== memory.buffer) words = new Uint32Array(memory.buffer);
        ticks = (ticks + 1) >>> 0;
        words[out >>> 2] = ((nowMs() % 4294.967296) * 1e6 + ticks) >>> 0;
        words[(out >>> 2) + 1] = 0;
        return 0;
      },
      proc_exit(code) {
        throw new Error('the engine exited with code ' + code);
      },
    },
  };
  const instance = await WebAssembly.instantiate(module, imports);
  memory = instance.exports.memory;
  words = new Uint32Array(memory.buffer);
  instance.exports._initialize();
  return instance.exports;
}

function cString(engine, pointer) {
  const bytes = new Uint8Array(engine.memory.buffer, pointer);
  return new TextDecoder().decode(bytes.subarray(0, bytes.indexOf(0)));
}

// Hands the payload's bytes (banner texts, image, trailer) to the engine,
// which checks every part. Returns null when the song loaded, otherwise the
// phrase that says what is wrong with it.
function loadSong(engine, payload) {
  if (payload.length > 0) {
    const at = engine.ptPayload(payload.length);
    if (at === 0) return 'it is ' + payload.length + ' bytes, more than the engine can take';
    new Uint8Array(engine.memory.buffer, at, payload.length).set(payload);
  }
  return engine.ptLoad(payload.length) === 1 ? null : cString(engine, engine.ptLoadError());
}
