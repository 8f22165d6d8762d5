// The engine's WebAssembly module timed in node, for the native benchmark
// (bench/wasm_bench.cpp), which starts this script and reads its times so
// that the module and the native kernels are measured in one run.
//
//   node module-bench.mjs MODULE.wasm
//
// Reads commands from standard input, one a line: "run N" processes N
// blocks of 512 frames of stereo noise at 44.1 kHz with the default knobs
// (as the native benchmark does) and answers the nanoseconds they took.
import { readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';

const kBlockFrames = 512;
const { instance } = await WebAssembly.instantiate(readFileSync(process.argv[2]), {});
const x = instance.exports;
x._initialize();
const engine = x.qv_create(4294950001, 4294960002);
const view = (address) => new Float32Array(x.memory.buffer, address, kBlockFrames);
let noise = 1234;
for (const channel of [0, 1]) {
  const input = view(x.qv_input(engine, channel));
  for (let i = 0; i < kBlockFrames; i += 1) {
    noise = (Math.imul(noise, 1664525) + 1013904223) >>> 0;
    input[i] = noise / 4294967296 - 0.5;
  }
}

function run(blocks) {
  const start = process.hrtime.bigint();
  for (let i = 0; i < blocks; i += 1) {
    x.qv_process(engine, kBlockFrames, 44100);
  }
  return process.hrtime.bigint() - start;
}

for await (const line of createInterface({ input: process.stdin })) {
  const [command, count] = line.split(' ');
  if (command === 'run') {
    process.stdout.write(`${run(Number(count))}\n`);
  }
}
