// The package in node: the engine's module (scalar and SIMD128) and the
// worklet processor against the native portable kernel's renders of the
// session table, the dither seeds against the native draw, the display
// texts against the native ones, and the module's answers to bad calls.
// QUENVALE_WEB_PACKAGE names the package folder, QUENVALE_WEB_SESSIONS the
// folder quenvale_web_sessions wrote.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { test } from 'node:test';

const packageDir = process.env.QUENVALE_WEB_PACKAGE;
const sessionDir = process.env.QUENVALE_WEB_SESSIONS;
assert.ok(packageDir && sessionDir, 'QUENVALE_WEB_PACKAGE and QUENVALE_WEB_SESSIONS must be set');

const fromPackage = (file) => import(pathToFileURL(join(packageDir, file)).href);
const { ditherSeedsAfterSrand, displayTextOf, parameters } = await fromPackage('index.js');
const table = JSON.parse(readFileSync(new URL('../sessions.json', import.meta.url)));
const manifest = JSON.parse(readFileSync(join(sessionDir, 'manifest.json')));
const kQuantum = 128;
const modules = { scalar: 'quenvale.wasm', simd: 'quenvale-simd.wasm' };

function floats(name) {
  const bytes = readFileSync(join(sessionDir, name));
  return new Float32Array(bytes.buffer, bytes.byteOffset, bytes.byteLength / 4);
}

function sessionData(session) {
  const { frames } = manifest.sessions.find((s) => s.name === session.name);
  const planar = (all) => [all.subarray(0, frames), all.subarray(frames)];
  return {
    frames,
    input: planar(floats(`${session.name}.input.f32`)),
    expected: planar(floats(`${session.name}.expected.f32`)),
  };
}

// The knob values in index order before each quantum.
function knobSchedule(session) {
  let values = parameters.map((p) => Math.fround(p.defaultValue));
  const apply = (knobs) => {
    values = values.slice();
    for (const [symbol, value] of Object.entries(knobs)) {
      values[parameters.findIndex((p) => p.symbol === symbol)] = Math.fround(value);
    }
  };
  apply(session.parameters);
  return (frame) => {
    for (const change of session.changes ?? []) {
      if (change.frame === frame) {
        apply(change.parameters);
      }
    }
    return values;
  };
}

function differingSamples(output, expected) {
  let count = 0;
  for (let c = 0; c < 2; c += 1) {
    const a = new Uint32Array(output[c].buffer, output[c].byteOffset, output[c].length);
    const b = new Uint32Array(expected[c].buffer, expected[c].byteOffset, expected[c].length);
    for (let i = 0; i < b.length; i += 1) {
      count += a[i] === b[i] ? 0 : 1;
    }
  }
  return count;
}

async function instantiate(variant) {
  const bytes = readFileSync(join(packageDir, modules[variant]));
  const { instance } = await WebAssembly.instantiate(bytes, {});
  return instance;
}

test('the module renders every session as the native portable kernel does', async (t) => {
  for (const variant of Object.keys(modules)) {
    for (const session of table.sessions) {
      await t.test(`${variant}: ${session.name}`, async () => {
        const x = (await instantiate(variant)).exports;
        x._initialize();
        const [left, right] = ditherSeedsAfterSrand(session.randSeed);
        const engine = x.qv_create(left, right);
        assert.notEqual(engine, 0);
        const { frames, input, expected } = sessionData(session);
        const view = (address, length) => new Float32Array(x.memory.buffer, address, length);
        const ins = [0, 1].map((c) => view(x.qv_input(engine, c), kQuantum));
        const outs = [0, 1].map((c) => view(x.qv_output(engine, c), kQuantum));
        const knobs = view(x.qv_parameters(engine), parameters.length);
        const output = [new Float32Array(frames), new Float32Array(frames)];
        const knobsAt = knobSchedule(session);
        for (let start = 0; start < frames; start += kQuantum) {
          const count = Math.min(kQuantum, frames - start);
          knobs.set(knobsAt(start));
          for (let c = 0; c < 2; c += 1) {
            ins[c].set(input[c].subarray(start, start + count));
          }
          assert.equal(x.qv_process(engine, count, session.rate), count);
          for (let c = 0; c < 2; c += 1) {
            output[c].set(outs[c].subarray(0, count), start);
          }
        }
        x.qv_destroy(engine);
        assert.equal(differingSamples(output, expected), 0);
      });
    }
  }
});

// The processor as an AudioWorkletGlobalScope runs it: quanta of 128
// frames, k-rate parameters of one entry (as Chromium passes them).
test('the worklet processor renders a session with a knob change as the native kernel does', async () => {
  let Processor;
  globalThis.AudioWorkletProcessor = class {
    constructor() {
      this.port = { onmessage: null };
    }
  };
  globalThis.registerProcessor = (name, processor) => {
    assert.equal(name, 'quenvale');
    Processor = processor;
  };
  const session = table.sessions.find((s) => s.changes);
  globalThis.sampleRate = session.rate;
  await fromPackage('quenvale-processor.js');
  const descriptors = Processor.parameterDescriptors;
  assert.deepEqual(
    descriptors.map((d) => d.name),
    parameters.map((p) => p.symbol),
  );
  const module = await WebAssembly.compile(readFileSync(join(packageDir, modules.simd)));
  const processor = new Processor({
    processorOptions: { module, seeds: ditherSeedsAfterSrand(session.randSeed) },
  });
  const { frames, input, expected } = sessionData(session);
  const output = [new Float32Array(frames), new Float32Array(frames)];
  const knobsAt = knobSchedule(session);
  for (let start = 0; start < frames; start += kQuantum) {
    const quantum = (channels) => channels.map((c) => c.subarray(start, start + kQuantum));
    const values = knobsAt(start);
    const params = Object.fromEntries(
      parameters.map((p, i) => [p.symbol, new Float32Array([values[i]])]),
    );
    assert.equal(processor.process([quantum(input)], [quantum(output)], params), true);
  }
  assert.equal(differingSamples(output, expected), 0);
  processor.port.onmessage({ data: 'dispose' });
  assert.equal(processor.process([[]], [quantum0()], {}), false);
  function quantum0() {
    return [new Float32Array(kQuantum), new Float32Array(kQuantum)];
  }
});

test('the dither seeds are the ones the plug-in draws after the same srand()', () => {
  for (const session of table.sessions) {
    const { seeds } = manifest.sessions.find((s) => s.name === session.name);
    assert.deepEqual(ditherSeedsAfterSrand(session.randSeed), seeds, session.name);
  }
});

test('display texts and typed texts read as the plug-in shows and reads them', async () => {
  const texts = displayTextOf(await instantiate('scalar'));
  for (const { bits, text } of manifest.displayTexts) {
    const value = new Float32Array(new Uint32Array([bits]).buffer)[0];
    assert.equal(texts.displayText('regen', value), text, `bits ${bits}`);
  }
  for (const { text, bits } of manifest.parsed) {
    const value = texts.parseDisplayText(text);
    const read = value === null ? null : new Uint32Array(new Float32Array([value]).buffer)[0];
    assert.equal(read, bits, JSON.stringify(text));
  }
  assert.equal(texts.parseDisplayText('0.5'.padEnd(1000, '0')), null, 'longer than the buffer');
  assert.throws(() => texts.displayText('volume', 0.5), /no parameter 'volume'/);
});

test('the module refuses what it is not given: no instance, zero seeds, bad counts', async () => {
  const x = (await instantiate('simd')).exports;
  x._initialize();
  assert.equal(x.qv_create(0, 1), 0);
  assert.equal(x.qv_create(1, 0), 0);
  const engine = x.qv_create(4294950001, 4294960002);
  assert.notEqual(engine, 0);
  const max = x.qv_max_frames();
  assert.equal(x.qv_process(0, kQuantum, 48000), -1);
  for (const frames of [-1, max + 1, -2147483648]) {
    assert.equal(x.qv_process(engine, frames, 48000), -1, `${frames} frames`);
  }
  assert.equal(x.qv_process(engine, 0, 48000), 0);
  for (const rate of [0, -48000, NaN, Infinity]) {
    assert.equal(x.qv_process(engine, kQuantum, rate), kQuantum, `rate ${rate}`);
  }
  assert.equal(x.qv_input(engine, 2), 0);
  assert.equal(x.qv_output(0, 0), 0);
  assert.equal(x.qv_parameters(0), 0);
  assert.equal(x.qv_display_text(parameters.length, 0.5), -1);
  assert.ok(Number.isNaN(x.qv_parse_text(x.qv_text_capacity() + 1)));
  x.qv_destroy(engine);
  x.qv_destroy(0);
});
