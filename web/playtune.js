// The song's page: the banner as the console prints it, a play button, the
// spinner in step with the audio heard, Escape to stop. With
// ?render=SECONDS&seed=S it renders offline instead and shows the SHA-256 of
// the float32 little-endian interleaved samples. Everything the page needs
// is inside it: the engine's module and the song as base64 text, the
// worklet's script as text (run from a blob), this script after the
// engine's (startEngine, loadSong, cString).

const kSampleRate = 44100;
// The browser's output buffer: a song tolerates a tenth of a second between
// the click and the sound, and a buffer that long wakes the audio threads
// ten times a second instead of a hundred (the default, for instruments,
// is some 10 ms).
const kLatencySeconds = 0.1;
// Until the song's first frame is placed the spinner is looked at 20 times
// a second; from then on only when its glyph is due to change (four times a
// second), a few milliseconds late so that the change is certain.
const kSpinnerPollMs = 50;
const kSpinnerLateMs = 2;
const $ = (id) => document.getElementById(id);

function say(text) {
  $('message').textContent = text;
}

// The banner's texts, verbatim; web addresses become links.
function showBanner(engine) {
  const banner = $('banner');
  for (let i = 0; i < engine.ptBannerCount(); i++) {
    const text = cString(engine, engine.ptBannerText(i));
    let at = 0;
    for (const m of text.matchAll(/https?:\/\/[^\s]+/g)) {
      banner.append(text.slice(at, m.index));
      const a = document.createElement('a');
      a.href = m[0];
      a.textContent = m[0];
      banner.append(a);
      at = m.index + m[0].length;
    }
    banner.append(text.slice(at));
  }
}

// Parses ?render=SECONDS&seed=S as the render tool reads its options.
function renderRequest(params) {
  const seconds = Number(params.get('render'));
  if (params.get('render').trim() === '' || !Number.isFinite(seconds) || seconds < 0) {
    throw new Error('render=' + params.get('render') + ' is not a number of seconds (0 or more)');
  }
  let seed = null;
  if (params.has('seed')) {
    const text = params.get('seed');
    if (!/^[0-9]+$/.test(text) || Number(text) > 4294967295) {
      throw new Error('seed=' + text + ' is not a whole number from 0 to 4294967295');
    }
    seed = Number(text);
  }
  return { frames: Math.round(seconds * kSampleRate), seed };
}

// The bytes of base64 text; throws when it is not base64 (ASCII
// whitespace aside).
function fromBase64(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

async function sha256Hex(bytes) {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
}

// Renders through the player exactly as the render tool does (open, play,
// then requests), in blocks, giving the page its turn between them.
async function renderOffline(engine, { frames, seed }) {
  if (!globalThis.crypto || !crypto.subtle) {
    throw new Error('the SHA-256 needs a secure context: open the page through https or localhost');
  }
  engine.ptOpen(seed === null ? 0 : 1, seed === null ? 0 : seed);
  engine.ptPlay();
  const samples = new Float32Array(frames * 2);
  const block = new Float32Array(engine.memory.buffer, engine.ptFrames(), 2 * engine.ptMaxFrames());
  const max = engine.ptMaxFrames();
  let done = 0;
  let turn = performance.now();
  let busy = 0;  // milliseconds spent rendering
  while (done < frames) {
    const n = Math.min(max, frames - done);
    engine.ptRender(n);
    samples.set(block.subarray(0, 2 * n), 2 * done);
    done += n;
    const now = performance.now();
    if (now - turn > 20 || done === frames) {
      busy += now - turn;
      say('rendering: ' + (done / kSampleRate).toFixed(1) + ' s');
      await new Promise((resolve) => setTimeout(resolve, 0));
      turn = performance.now();
    }
  }
  const bytes = new Uint8Array(samples.buffer);
  if (new Uint8Array(new Float32Array([1]).buffer)[3] !== 0x3f) {
    // A big-endian machine: store each sample little-endian.
    const view = new DataView(bytes.buffer);
    for (let i = 0; i < samples.length; i++) view.setFloat32(4 * i, samples[i], true);
  }
  $('render-sha256').textContent = await sha256Hex(bytes);
  const speed = busy > 0 ? (frames / kSampleRate) / (busy / 1000) : 0;
  say('rendered ' + frames + ' frames (' + (frames / kSampleRate).toFixed(2) + ' s), '
      + speed.toFixed(1) + 'x real time');
}

// Live playback: the engine runs in an audio worklet; this page only starts
// it, stops it and turns the spinner.
class LivePlayer {
  constructor(module, song, engine) {
    this.module = module;
    this.song = song;  // the payload's bytes, which the worklet's engine loads for itself
    this.workletUrl = null;
    this.engine = engine;  // the page's own instance: the spinner's arithmetic
    // The four glyphs stand one above the other in a reel, and the spinner's
    // box shows one line of it. Turning moves the reel, which the browser
    // composites again without laying out or painting the page: a changed
    // text costs a layout, a hit test under the mouse and a paint, four
    // times a second.
    this.reel = document.createElement('span');
    for (let i = 0; i < 4; i++) {
      const line = document.createElement('span');
      line.textContent = cString(engine, engine.ptSpinnerGlyph(i));
      this.reel.append(line);
    }
    $('spinner').append(this.reel);
    this.context = null;
    this.node = null;
    this.analyser = null;  // made only when peak() is asked
    this.level = new Float32Array(2048);
    this.startFrame = null;
    this.timer = null;
    this.shown = -1;  // the glyph the reel shows; -1: the spinner is hidden
    this.onError = () => {};
  }

  get playing() {
    return this.context !== null;
  }

  async start() {
    const context = new AudioContext({ sampleRate: kSampleRate, latencyHint: kLatencySeconds });
    this.context = context;
    if (context.sampleRate !== kSampleRate) {
      throw new Error('this browser cannot run its audio at ' + kSampleRate + ' Hz');
    }
    if (this.workletUrl === null) {
      // A data URL, not a blob: Chromium refuses blob worklets to pages opened from disk.
      const source = $('playtune-worklet').textContent;
      this.workletUrl = 'data:text/javascript;charset=utf-8,' + encodeURIComponent(source);
    }
    try {
      await context.audioWorklet.addModule(this.workletUrl);
    } catch (error) {
      if (location.protocol !== 'file:') throw error;
      throw new Error('this browser does not run audio worklets for pages opened from disk: '
                      + 'serve the page over http, for example with python3 -m http.server');
    }
    if (this.context !== context) return;  // stopped meanwhile
    this.node = new AudioWorkletNode(context, 'playtune', {
      numberOfInputs: 0,
      numberOfOutputs: 1,
      outputChannelCount: [2],
      processorOptions: { module: this.module, song: this.song },
    });
    this.node.connect(context.destination);
    this.node.port.onmessage = (event) => {
      if (event.data.error) this.onError(new Error(event.data.error));
      else if (event.data.started) this.startFrame = event.data.startFrame;
      else setTimeout(() => this.node?.port.postMessage('play'), 20);
    };
    this.node.port.postMessage('play');
    await context.resume();
    if (this.context === context) this.draw();
  }

  stop() {
    const context = this.context;
    this.context = null;
    this.node = null;
    this.analyser = null;
    this.startFrame = null;
    clearTimeout(this.timer);
    this.timer = null;
    this.shown = -1;
    $('spinner').hidden = true;
    if (context !== null) return context.close();
  }

  // Frames of the song heard so far (negative while earlier audio plays),
  // from the context's output timestamp: the sample at the speaker now.
  heardFrames() {
    const stamp = this.context.getOutputTimestamp();
    // Time since the stamp was taken; a stamp of 0 means none was taken yet.
    const since = stamp.performanceTime > 0 ? Math.max(0, performance.now() - stamp.performanceTime) / 1000 : 0;
    return Math.floor((stamp.contextTime + since) * this.context.sampleRate) - this.startFrame;
  }

  // Shows the glyph of the audio heard now and looks again when the next
  // one is due; the page changes only when the glyph does.
  draw() {
    this.timer = null;
    if (this.context === null) return;
    if (this.startFrame === null) {
      this.timer = setTimeout(() => this.draw(), kSpinnerPollMs);
      return;
    }
    const heard = this.heardFrames() | 0;
    const index = this.engine.ptSpinnerIndex(heard) & 3;
    if (index !== this.shown) {
      this.reel.style.transform = 'translateY(-' + index + 'lh)';
      if (this.shown < 0) $('spinner').hidden = false;
      this.shown = index;
    }
    const due = (1000 * this.engine.ptSpinnerFramesToTurn(heard)) / this.context.sampleRate;
    this.timer = setTimeout(() => this.draw(), due + kSpinnerLateMs);
  }

  // Largest magnitude among the samples just played (for the page's tests).
  // The analyser is connected at the first call: a listener's page does not
  // pay for it.
  peak() {
    if (this.context === null || this.node === null) return 0;
    if (this.analyser === null) {
      this.analyser = new AnalyserNode(this.context, { fftSize: this.level.length });
      this.node.connect(this.analyser);
    }
    this.analyser.getFloatTimeDomainData(this.level);
    return this.level.reduce((m, v) => Math.max(m, Math.abs(v)), 0);
  }
}

async function main() {
  const params = new URLSearchParams(location.search);
  const wantsAudio = !params.has('render');
  if (wantsAudio && typeof AudioWorkletNode !== 'function' && !window.isSecureContext) {
    // Browsers offer audio worklets to secure pages only.
    say('This page plays only when opened from disk, through https or from localhost.');
    return;
  }
  if (typeof WebAssembly !== 'object' || (wantsAudio && typeof AudioWorkletNode !== 'function')) {
    $('unsupported').hidden = false;
    return;
  }
  const module = await WebAssembly.compile(fromBase64($('playtune-engine').textContent));
  const engine = await startEngine(module, () => performance.now());
  let song = null;
  let problem = null;
  try {
    song = fromBase64($('playtune-song').textContent);
  } catch (error) {
    problem = 'its text is not base64';
  }
  if (problem === null) problem = loadSong(engine, song);
  if (problem !== null) {
    say('The song inside this page is damaged: ' + problem + '.');
    return;
  }
  showBanner(engine);

  if (!wantsAudio) {
    await renderOffline(engine, renderRequest(params));
    return;
  }

  const player = new LivePlayer(module, song, engine);
  globalThis.playtune = player;  // for the page's tests: playtune.peak(), playtune.heardFrames()
  const button = $('play');
  const stop = () => {
    player.stop();
    button.textContent = 'Play';
  };
  player.onError = (error) => {
    stop();
    say('The song cannot play: ' + error.message);
  };
  button.addEventListener('click', async () => {
    if (player.playing) {
      stop();
      return;
    }
    button.textContent = 'Stop';
    say('');
    try {
      await player.start();
    } catch (error) {
      player.onError(error);
    }
  });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && player.playing) stop();
  });
  button.disabled = false;
}

main().catch((error) => say('The song cannot start: ' + error.message));
