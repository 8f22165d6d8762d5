// Quenvale for the Web Audio API: createQuenvaleNode(context) gives an
// AudioWorkletNode that runs the reverb's engine (WebAssembly) on the audio
// thread, with its six knobs as AudioParams. See README.md.
import { parameters } from './parameters.js';
import { drawDitherSeeds, validDitherSeeds } from './dither-seeds.js';

export { parameters };
export { drawDitherSeeds, ditherSeedsAfterSrand } from './dither-seeds.js';

const processorUrl = new URL('./quenvale-processor.js', import.meta.url);
const moduleUrls = {
  scalar: new URL('./quenvale.wasm', import.meta.url),
  simd: new URL('./quenvale-simd.wasm', import.meta.url),
};

// The smallest module with a SIMD128 instruction (i32.const 0, i8x16.splat):
// it validates only where the engine's SIMD module can run.
const simdProbe = new Uint8Array([
  0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, 0x01, 0x05, 0x01, 0x60, 0x00, 0x01, 0x7b, 0x03,
  0x02, 0x01, 0x00, 0x0a, 0x08, 0x01, 0x06, 0x00, 0x41, 0x00, 0xfd, 0x0f, 0x0b,
]);

/** Whether this browser runs WebAssembly SIMD128. */
export function simdSupported() {
  return typeof WebAssembly === 'object' && WebAssembly.validate(simdProbe);
}

function variantOf(simd) {
  if (simd === undefined || simd === 'auto') {
    return simdSupported() ? 'simd' : 'scalar';
  }
  return simd ? 'simd' : 'scalar';
}

const compiledModules = new Map(); // variant -> Promise<WebAssembly.Module>

async function compileFrom(url) {
  const response = await fetch(url);
  if (!response.ok) {
    throw new Error(`quenvale: cannot load ${url} (HTTP ${response.status})`);
  }
  // Streaming compilation needs the server to send application/wasm.
  const type = response.headers.get('content-type') ?? '';
  if (WebAssembly.compileStreaming && type.startsWith('application/wasm')) {
    return WebAssembly.compileStreaming(response);
  }
  return WebAssembly.compile(await response.arrayBuffer());
}

/**
 * The engine's WebAssembly module, compiled once per page and variant.
 * simd: true, false or 'auto' (the default: SIMD128 where the browser has it).
 */
export function loadQuenvaleModule({ simd = 'auto' } = {}) {
  const variant = variantOf(simd);
  if (!compiledModules.has(variant)) {
    const compiling = compileFrom(moduleUrls[variant]);
    compiledModules.set(variant, compiling);
    compiling.catch(() => compiledModules.delete(variant));
  }
  return compiledModules.get(variant);
}

const registeredContexts = new WeakMap(); // context -> Promise of addModule

/** Registers the 'quenvale' processor with the context, once per context. */
export function addQuenvaleModule(context) {
  if (!context || !context.audioWorklet) {
    return Promise.reject(
      new Error('quenvale: this browser has no AudioWorklet (or the page is not a secure context)'),
    );
  }
  if (!registeredContexts.has(context)) {
    registeredContexts.set(context, context.audioWorklet.addModule(processorUrl));
  }
  return registeredContexts.get(context);
}

function checkedParameterData(parameterData) {
  const values = {};
  for (const [symbol, value] of Object.entries(parameterData)) {
    if (!parameters.some((p) => p.symbol === symbol)) {
      throw new TypeError(`quenvale: no parameter '${symbol}'`);
    }
    if (typeof value !== 'number' || !Number.isFinite(value)) {
      throw new TypeError(`quenvale: parameter '${symbol}' needs a finite number, not ${value}`);
    }
    values[symbol] = Math.min(1, Math.max(0, value));
  }
  return values;
}

/**
 * A new Quenvale node for the context (an AudioContext or an
 * OfflineAudioContext): stereo in, stereo out, the knobs as AudioParams
 * named by their symbols (node.parameters.get('regen')).
 *
 * options.parameterData: initial knob values by symbol, 0 to 1.
 * options.seeds: [left, right] dither seeds for a reproducible render;
 *   by default they are drawn as the plug-in draws them.
 * options.simd: true, false or 'auto'.
 */
export async function createQuenvaleNode(context, options = {}) {
  const { parameterData = {}, seeds = drawDitherSeeds(), simd = 'auto' } = options;
  if (!validDitherSeeds(seeds)) {
    throw new TypeError('quenvale: seeds must be two whole numbers from 1 to 4294967295');
  }
  const [module] = await Promise.all([loadQuenvaleModule({ simd }), addQuenvaleModule(context)]);
  return new AudioWorkletNode(context, 'quenvale', {
    numberOfInputs: 1,
    numberOfOutputs: 1,
    channelCount: 2,
    channelCountMode: 'explicit',
    channelInterpretation: 'speakers',
    outputChannelCount: [2],
    parameterData: checkedParameterData(parameterData),
    processorOptions: { module, seeds },
  });
}

/** Ends the node's engine and frees its memory; the node then outputs nothing. */
export function disposeQuenvaleNode(node) {
  node.port.postMessage('dispose');
}

/**
 * The product's display texts on this thread: displayText(symbol, value)
 * gives the text the plug-in shows ("0.699999"), parseDisplayText(text)
 * the value a typed text sets, or null where the text is no number. Uses
 * the module the nodes use, compiled once per page.
 */
export async function loadDisplayText({ simd = 'auto' } = {}) {
  const module = await loadQuenvaleModule({ simd });
  return displayTextOf(await WebAssembly.instantiate(module, {}));
}

/** The display-text functions of an instantiated module (also for node). */
export function displayTextOf(instance) {
  const x = instance.exports;
  x._initialize();
  const capacity = x.qv_text_capacity();
  const bytes = () => new Uint8Array(x.memory.buffer, x.qv_text_buffer(), capacity);
  const indexOf = (symbol) => {
    const index = parameters.findIndex((p) => p.symbol === symbol);
    if (index < 0) {
      throw new TypeError(`quenvale: no parameter '${symbol}'`);
    }
    return index;
  };
  return {
    displayText(symbol, value) {
      const length = x.qv_display_text(indexOf(symbol), value);
      return String.fromCharCode(...bytes().subarray(0, length));
    },
    parseDisplayText(text) {
      const encoded = new TextEncoder().encode(String(text));
      if (encoded.length > capacity) {
        return null;
      }
      bytes().set(encoded);
      const value = x.qv_parse_text(encoded.length);
      return Number.isNaN(value) ? null : value;
    },
  };
}
