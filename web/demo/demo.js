// The demo page: a file decoded in the browser, played through the reverb in
// real time with the six knobs, and rendered offline to a WAV download.
import {
  createQuenvaleNode,
  ditherSeedsAfterSrand,
  disposeQuenvaleNode,
  drawDitherSeeds,
  loadDisplayText,
  parameters,
} from 'quenvale-worklet';

const $ = (id) => document.getElementById(id);
const knobValues = Object.fromEntries(parameters.map((p) => [p.symbol, p.defaultValue]));
let texts = null; // the product's display texts, once the module is loaded
let sound = null; // { buffer, name }
let live = null; // { context, source, reverb, output, analysers }

function notice(kind, message) {
  const element = document.createElement('div');
  element.className = `notice ${kind}`;
  element.textContent = message;
  $('notices').append(element);
  return element;
}

// What this browser cannot do, said before the user tries it.
function browserProblems() {
  if (!window.isSecureContext) {
    return 'This page is not a secure context (https: or localhost), so the browser offers no AudioWorklet: the reverb cannot run.';
  }
  if (typeof AudioWorkletNode === 'undefined' || typeof OfflineAudioContext === 'undefined') {
    return 'This browser has no AudioWorklet, which the reverb runs in. A current Chrome, Edge, Firefox or Safari has it.';
  }
  if (typeof WebAssembly !== 'object') {
    return 'This browser has no WebAssembly, which the reverb is made of.';
  }
  return null;
}

// ---- knobs

function knobTextFor(symbol) {
  const value = Math.fround(knobValues[symbol]);
  return texts ? texts.displayText(symbol, value) : value.toFixed(6);
}

function setKnob(symbol, value) {
  knobValues[symbol] = Math.fround(Math.min(1, Math.max(0, value)));
  const row = document.querySelector(`.knob[data-symbol="${symbol}"]`);
  row.querySelector('input[type="range"]').value = String(knobValues[symbol]);
  const text = row.querySelector('input[type="text"]');
  text.value = knobTextFor(symbol);
  text.classList.remove('invalid');
  if (live) {
    const param = live.reverb.parameters.get(symbol);
    param.setValueAtTime(knobValues[symbol], live.context.currentTime);
  }
}

function buildKnobs() {
  for (const p of parameters) {
    const row = document.createElement('div');
    row.className = 'knob';
    row.dataset.symbol = p.symbol;
    row.innerHTML = `
      <label for="knob-${p.symbol}">${p.name}</label>
      <input type="text" inputmode="decimal" aria-label="${p.name} value" spellcheck="false">
      <input type="range" id="knob-${p.symbol}" min="0" max="1" step="0.001">
      <span class="role">${p.role[0].toUpperCase()}${p.role.slice(1)}</span>`;
    row.querySelector('input[type="range"]').addEventListener('input', (event) => {
      setKnob(p.symbol, Number(event.target.value));
    });
    const text = row.querySelector('input[type="text"]');
    text.addEventListener('change', () => {
      const value = texts ? texts.parseDisplayText(text.value) : null;
      if (value === null) {
        text.classList.add('invalid');
      } else {
        setKnob(p.symbol, value);
      }
    });
    $('knobs').append(row);
  }
  for (const p of parameters) {
    setKnob(p.symbol, p.defaultValue);
  }
  $('reset').addEventListener('click', () => parameters.forEach((p) => setKnob(p.symbol, p.defaultValue)));
}

// ---- the file

// A WAV file's own rate, from its fmt chunk, so that it is decoded without
// resampling; null for anything else.
function wavRate(bytes) {
  const view = new DataView(bytes);
  const tag = (offset) => String.fromCharCode(...new Uint8Array(bytes, offset, 4));
  if (bytes.byteLength < 12 || tag(0) !== 'RIFF' || tag(8) !== 'WAVE') {
    return null;
  }
  for (let offset = 12; offset + 8 <= bytes.byteLength; ) {
    const size = view.getUint32(offset + 4, true);
    if (tag(offset) === 'fmt ' && offset + 16 <= bytes.byteLength) {
      return view.getUint32(offset + 12, true);
    }
    offset += 8 + size + (size % 2);
  }
  return null;
}

async function decode(file) {
  const bytes = await file.arrayBuffer();
  const rate = wavRate(bytes) ?? 48000;
  const decoder = new OfflineAudioContext(2, 1, Math.min(Math.max(rate, 8000), 384000));
  return decoder.decodeAudioData(bytes);
}

function drawWaveform(buffer) {
  const canvas = $('waveform');
  const width = (canvas.width = canvas.clientWidth * devicePixelRatio);
  const height = (canvas.height = 96 * devicePixelRatio);
  const g = canvas.getContext('2d');
  g.clearRect(0, 0, width, height);
  const channels = [...Array(buffer.numberOfChannels).keys()].map((c) => buffer.getChannelData(c));
  const step = Math.max(1, Math.floor(buffer.length / width));
  g.fillStyle = '#4fd1c5';
  for (let x = 0; x < width; x += 1) {
    let low = 0;
    let high = 0;
    for (const data of channels) {
      for (let i = x * step; i < Math.min(data.length, (x + 1) * step); i += 1) {
        low = Math.min(low, data[i]);
        high = Math.max(high, data[i]);
      }
    }
    const top = ((1 - Math.min(1, high)) * height) / 2;
    const bottom = ((1 - Math.max(-1, low)) * height) / 2;
    g.fillRect(x, top, 1, Math.max(1, bottom - top));
  }
}

async function takeFile(file) {
  stop();
  $('render-status').textContent = '';
  try {
    const buffer = await decode(file);
    sound = { buffer, name: file.name };
  } catch {
    notice('error', `The browser cannot decode "${file.name}". Try a WAV file, or another format this browser plays.`);
    return;
  }
  const { buffer } = sound;
  $('file-info').hidden = false;
  $('file-name').textContent = file.name;
  $('file-details').textContent = `${buffer.numberOfChannels === 1 ? 'mono' : 'stereo'} · ${buffer.sampleRate} Hz · ${buffer.duration.toFixed(1)} s`;
  drawWaveform(buffer);
  $('play').disabled = false;
  $('render').disabled = false;
}

// ---- real time

function connectRoute() {
  const { source, reverb, output } = live;
  source.disconnect();
  source.connect($('bypass').checked ? output : reverb);
}

async function play() {
  const context = new AudioContext({ sampleRate: sound.buffer.sampleRate, latencyHint: 'interactive' });
  const reverb = await createQuenvaleNode(context, { parameterData: knobValues });
  const source = new AudioBufferSourceNode(context, { buffer: sound.buffer, loop: true });
  const output = new GainNode(context);
  const splitter = new ChannelSplitterNode(context, { numberOfOutputs: 2 });
  const analysers = [0, 1].map(() => new AnalyserNode(context, { fftSize: 1024 }));
  reverb.connect(output);
  output.connect(context.destination);
  output.connect(splitter);
  analysers.forEach((a, c) => splitter.connect(a, c));
  live = { context, source, reverb, output, analysers };
  connectRoute();
  source.start();
  await context.resume();
  $('play').textContent = '■ Stop';
  $('play').dataset.state = context.state;
  requestAnimationFrame(meter);
}

function stop() {
  if (!live) {
    return;
  }
  const { context, reverb } = live;
  live = null;
  disposeQuenvaleNode(reverb);
  context.close();
  $('play').textContent = '▶ Play';
  $('play').dataset.state = 'stopped';
  ['meter-left', 'meter-right'].forEach((id) => ($(id).style.width = '0'));
}

const meterData = new Float32Array(1024);
function meter() {
  if (!live) {
    return;
  }
  live.analysers.forEach((analyser, c) => {
    analyser.getFloatTimeDomainData(meterData);
    const peak = meterData.reduce((m, v) => Math.max(m, Math.abs(v)), 0);
    const db = 20 * Math.log10(Math.max(peak, 1e-6));
    $(c === 0 ? 'meter-left' : 'meter-right').style.width = `${Math.max(0, Math.min(100, ((db + 60) / 60) * 100))}%`;
  });
  requestAnimationFrame(meter);
}

// ---- offline render

function wavFile(buffer) {
  const channels = buffer.numberOfChannels;
  const frames = buffer.length;
  const dataBytes = frames * channels * 4;
  const bytes = new ArrayBuffer(44 + dataBytes);
  const view = new DataView(bytes);
  const text = (offset, s) => [...s].forEach((ch, i) => view.setUint8(offset + i, ch.charCodeAt(0)));
  text(0, 'RIFF');
  view.setUint32(4, 36 + dataBytes, true);
  text(8, 'WAVE');
  text(12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 3, true); // IEEE float
  view.setUint16(22, channels, true);
  view.setUint32(24, buffer.sampleRate, true);
  view.setUint32(28, buffer.sampleRate * channels * 4, true);
  view.setUint16(32, channels * 4, true);
  view.setUint16(34, 32, true);
  text(36, 'data');
  view.setUint32(40, dataBytes, true);
  const data = [...Array(channels).keys()].map((c) => buffer.getChannelData(c));
  for (let i = 0, offset = 44; i < frames; i += 1) {
    for (let c = 0; c < channels; c += 1, offset += 4) {
      view.setFloat32(offset, data[c][i], true);
    }
  }
  return new Blob([bytes], { type: 'audio/wav' });
}

async function render() {
  const { buffer, name } = sound;
  const tail = Math.min(60, Math.max(0, Number($('tail').value) || 0));
  const frames = buffer.length + Math.round(tail * buffer.sampleRate);
  $('render').disabled = true;
  $('render-status').textContent = 'Rendering…';
  try {
    const started = performance.now();
    const context = new OfflineAudioContext(2, frames, buffer.sampleRate);
    const seeds = $('fixed-seeds').checked ? ditherSeedsAfterSrand(1) : drawDitherSeeds();
    const reverb = await createQuenvaleNode(context, { parameterData: knobValues, seeds });
    const source = new AudioBufferSourceNode(context, { buffer });
    source.connect(reverb).connect(context.destination);
    source.start();
    const rendered = await context.startRendering();
    const seconds = (performance.now() - started) / 1000;
    const link = document.createElement('a');
    link.href = URL.createObjectURL(wavFile(rendered));
    link.download = `${name.replace(/\.[^.]*$/, '')}-quenvale.wav`;
    document.body.append(link);
    link.click();
    link.remove();
    $('render-status').textContent = `Rendered ${rendered.duration.toFixed(1)} s of audio in ${seconds.toFixed(1)} s: ${link.download}`;
  } catch (error) {
    $('render-status').textContent = '';
    notice('error', `The render failed: ${error.message}`);
  } finally {
    $('render').disabled = false;
  }
}

// ---- start

function wire() {
  const zone = $('drop-zone');
  zone.addEventListener('dragover', (event) => {
    event.preventDefault();
    zone.classList.add('over');
  });
  zone.addEventListener('dragleave', () => zone.classList.remove('over'));
  zone.addEventListener('drop', (event) => {
    event.preventDefault();
    zone.classList.remove('over');
    const [file] = event.dataTransfer.files;
    if (file) {
      takeFile(file);
    }
  });
  $('file-input').addEventListener('change', (event) => {
    if (event.target.files[0]) {
      takeFile(event.target.files[0]);
    }
  });
  $('play').addEventListener('click', () => {
    if (live) {
      stop();
    } else {
      play().catch((error) => notice('error', `Playing failed: ${error.message}`));
    }
  });
  $('bypass').addEventListener('change', () => live && connectRoute());
  $('render').addEventListener('click', render);
}

async function start() {
  buildKnobs();
  const problem = browserProblems();
  if (problem) {
    notice('error', problem);
    document.querySelectorAll('button, input').forEach((element) => (element.disabled = true));
    return;
  }
  wire();
  try {
    texts = await loadDisplayText();
    parameters.forEach((p) => setKnob(p.symbol, knobValues[p.symbol]));
  } catch (error) {
    notice('error', `The reverb's module did not load: ${error.message}`);
  }
  document.body.dataset.ready = 'true';
}

start();
