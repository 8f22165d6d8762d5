// Functions the browser tests call in the page (served beside /package/ and
// /sessions/): an offline render of one session through the package,
// compared bit for bit with the native render in the page, and a check of a
// real-time context with the node processing.
import { createQuenvaleNode, ditherSeedsAfterSrand, simdSupported } from '/package/index.js';

async function floats(url) {
  const response = await fetch(url);
  if (!response.ok) {
    throw new Error(`${url}: HTTP ${response.status}`);
  }
  return new Float32Array(await response.arrayBuffer());
}

window.renderSession = async (session, frames, simd) => {
  const { name, rate } = session;
  const input = await floats(`/sessions/${name}.input.f32`);
  const expected = await floats(`/sessions/${name}.expected.f32`);
  const context = new OfflineAudioContext(2, frames, rate);
  // Filled before a source takes it: Firefox takes the contents then.
  const buffer = new AudioBuffer({ numberOfChannels: 2, length: frames, sampleRate: rate });
  buffer.copyToChannel(input.subarray(0, frames), 0);
  buffer.copyToChannel(input.subarray(frames), 1);
  const reverb = await createQuenvaleNode(context, {
    parameterData: session.parameters,
    seeds: ditherSeedsAfterSrand(session.randSeed),
    simd,
  });
  for (const change of session.changes ?? []) {
    for (const [symbol, value] of Object.entries(change.parameters)) {
      reverb.parameters.get(symbol).setValueAtTime(value, change.frame / rate);
    }
  }
  const source = new AudioBufferSourceNode(context, { buffer });
  source.connect(reverb).connect(context.destination);
  source.start(0);
  const rendered = await context.startRendering();
  let differing = 0;
  let firstDiffering = -1;
  for (let c = 0; c < 2; c += 1) {
    const got = new Uint32Array(rendered.getChannelData(c).slice().buffer);
    const want = new Uint32Array(expected.buffer, c * frames * 4, frames);
    for (let i = 0; i < frames; i += 1) {
      if (got[i] !== want[i]) {
        differing += 1;
        firstDiffering = firstDiffering < 0 ? i : firstDiffering;
      }
    }
  }
  return { differing, firstDiffering, samples: 2 * frames, simdSupported: simdSupported() };
};

// A real-time context with an oscillator through the node: running, its
// clock advancing, and the reverb's output reaching an analyser.
window.realtimeCheck = async (seconds) => {
  const context = new AudioContext();
  const reverb = await createQuenvaleNode(context, { parameterData: { dry_wet: 1 } });
  const oscillator = new OscillatorNode(context, { frequency: 330 });
  const analyser = new AnalyserNode(context, { fftSize: 2048 });
  oscillator.connect(reverb).connect(analyser).connect(context.destination);
  oscillator.start();
  await context.resume();
  const startTime = context.currentTime;
  await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
  const samples = new Float32Array(analyser.fftSize);
  analyser.getFloatTimeDomainData(samples);
  const peak = samples.reduce((m, v) => Math.max(m, Math.abs(v)), 0);
  const result = { state: context.state, advanced: context.currentTime - startTime, peak };
  await context.close();
  return result;
};

window.pageReady = true;
