// The audio worklet: the engine renders one render quantum per process()
// call, the quantum being the engine's own internal frame. process() only
// renders and copies; it allocates nothing and posts nothing. startEngine
// and loadSong come from the engine's script, inlined before this one.

class PlaytuneProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.engine = null;
    this.frames = null;
    this.firstFrame = -1;  // context frame of the first process() call
    this.port.onmessage = (event) => this.onMessage(event.data);
    const { module, song } = options.processorOptions;
    startEngine(module, () => Date.now()).then((engine) => {
      const problem = loadSong(engine, song);
      if (problem !== null) throw new Error(problem);
      engine.ptOpen(0, 0);  // silent until 'play'
      this.frames = new Float32Array(engine.memory.buffer, engine.ptFrames(), 2 * engine.ptMaxFrames());
      this.engine = engine;
    }).catch((error) => this.port.postMessage({ error: String(error) }));
  }

  // 'play' starts the song and answers with the context frame of its first
  // sample; before the first process() call it answers that it is not ready.
  onMessage(what) {
    if (what === 'play') {
      if (this.engine === null || this.firstFrame < 0) {
        this.port.postMessage({ started: false });
        return;
      }
      const mark = this.engine.ptPlay();
      this.port.postMessage({ started: true, startFrame: this.firstFrame + mark });
    } else if (what === 'stop' && this.engine !== null) {
      this.engine.ptStop();
    }
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const left = out[0];
    const right = out[1];
    if (this.engine === null) return true;  // silence until the engine is ready
    if (this.firstFrame < 0) this.firstFrame = currentFrame;
    // Every frame of the context since the first call comes from the player,
    // so stream frame k is context frame firstFrame + k.
    const n = left.length;
    this.engine.ptRender(n);
    const f = this.frames;
    for (let i = 0; i < n; i++) {
      left[i] = f[2 * i];
      right[i] = f[2 * i + 1];
    }
    return true;
  }
}

registerProcessor('playtune', PlaytuneProcessor);
