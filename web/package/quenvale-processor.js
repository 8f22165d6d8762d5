// The AudioWorkletProcessor 'quenvale': the engine's WebAssembly module run
// on the audio rendering thread, one call per render quantum. Loaded by
// createQuenvaleNode() (index.js) with context.audioWorklet.addModule().
//
// The module comes compiled from the page in processorOptions.module (a
// WebAssembly.Module, compiled once per page) and is instantiated here
// synchronously, so the very first quantum is processed.
// It imports nothing: no glue code, no system calls.
import { parameters } from './parameters.js';

const kChannels = 2;

class QuenvaleProcessor extends AudioWorkletProcessor {
  static get parameterDescriptors() {
    // k-rate: the engine reads its knobs once per block, and a quantum is
    // one block.
    return parameters.map((p) => ({
      name: p.symbol,
      defaultValue: p.defaultValue,
      minValue: 0,
      maxValue: 1,
      automationRate: 'k-rate',
    }));
  }

  constructor(options) {
    super();
    const { module, seeds } = options.processorOptions;
    this.exports = new WebAssembly.Instance(module, {}).exports;
    this.exports._initialize();
    this.instance = this.exports.qv_create(seeds[0], seeds[1]);
    if (this.instance === 0) {
      throw new Error('quenvale: the engine could not be created (out of memory)');
    }
    this.maxFrames = this.exports.qv_max_frames();
    this.disposed = false;
    this.port.onmessage = (event) => {
      if (event.data === 'dispose') {
        this.dispose();
      }
    };
    this.bindViews();
  }

  // Views of the instance's buffers in the module's memory, made again after
  // the memory grows (which detaches the old buffer).
  bindViews() {
    const { memory } = this.exports;
    const floats = (address, length) => new Float32Array(memory.buffer, address, length);
    this.buffer = memory.buffer;
    this.inputs = [0, 1].map((c) => floats(this.exports.qv_input(this.instance, c), this.maxFrames));
    this.outputs = [0, 1].map((c) => floats(this.exports.qv_output(this.instance, c), this.maxFrames));
    this.knobs = floats(this.exports.qv_parameters(this.instance), parameters.length);
  }

  dispose() {
    if (!this.disposed) {
      this.exports.qv_destroy(this.instance);
      this.disposed = true;
    }
  }

  process(inputs, outputs, params) {
    if (this.disposed) {
      return false;
    }
    if (this.exports.memory.buffer !== this.buffer) {
      this.bindViews();
    }
    // k-rate AudioParams hold one value per quantum: Chromium passes one
    // entry, Firefox 128 equal ones.
    for (let i = 0; i < parameters.length; i += 1) {
      this.knobs[i] = params[parameters[i].symbol][0];
    }
    const input = inputs[0];
    const output = outputs[0];
    const frames = output[0].length;
    // A quantum is 128 frames; a longer one would run as several blocks.
    for (let start = 0; start < frames; start += this.maxFrames) {
      const end = Math.min(frames, start + this.maxFrames);
      this.processBlock(input, output, start, end);
    }
    return true;
  }

  processBlock(input, output, start, end) {
    const frames = end - start;
    for (let c = 0; c < kChannels; c += 1) {
      // No input connected: the reverb's tail goes on over silence. A mono
      // input is made stereo by the node's channel count (2, explicit).
      if (input.length > 0) {
        this.inputs[c].set(input[Math.min(c, input.length - 1)].subarray(start, end));
      } else {
        this.inputs[c].fill(0, 0, frames);
      }
    }
    this.exports.qv_process(this.instance, frames, sampleRate);
    for (let c = 0; c < output.length; c += 1) {
      output[c].set(this.outputs[Math.min(c, kChannels - 1)].subarray(0, frames), start);
    }
  }
}

registerProcessor('quenvale', QuenvaleProcessor);
