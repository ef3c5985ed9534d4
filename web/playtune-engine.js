// Starts one instance of the engine's WebAssembly module. The module needs
// only two things from outside: a clock (its noise generators take their
// seeds from it, as the console players take theirs from the processor's
// cycle counter) and an exit, which it never calls.

// nowMs returns milliseconds. The worklet's instance may read the clock while
// rendering, so the clock allocates nothing.
export async function startEngine(module, nowMs) {
  let words = null;  // the module's memory as 32-bit words; it never grows
  let ticks = 0;
  const imports = {
    wasi_snapshot_preview1: {
      // Nanoseconds as a 64-bit count at out. Only the low bits reach the
      // seeds; the tick count keeps two reads within one millisecond apart.
      clock_time_get(id, precision, out) {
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
  words = new Uint32Array(instance.exports.memory.buffer);
  instance.exports._initialize();
  return instance.exports;
}
