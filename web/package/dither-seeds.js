// The dither seeds as the plug-in draws them. Every plug-in format seeds its
// engine from two calls of the C library's rand(), each reduced to 0..32767
// and multiplied by 2^32 - 1 modulo 2^32 (a draw of 0 is repeated), left
// first. On Linux that rand() is glibc's: an additive feedback generator of
// 31 words, filled from srand()'s seed by a Park-Miller generator and run
// 310 steps before its first number. This is that generator, so that
// ditherSeedsAfterSrand(1) gives the seeds of `quenvale-render` (which calls
// srand(1)) and of a plug-in created first in a process.

const kLowestSeed = 16386;

// glibc's random() after srandom(seed), as a function giving the next
// number, 0 to 2^31 - 1.
function glibcRandom(seed) {
  const words = new Uint32Array(31);
  // glibc takes the unsigned seed (0 counts as 1) as a 32-bit signed word.
  let word = seed | 0 || 1;
  words[0] = word;
  for (let i = 1; i < 31; i += 1) {
    // 16807 * word modulo 2^31 - 1, without overflow (Schrage's method).
    const high = Math.trunc(word / 127773);
    const low = word % 127773;
    word = 16807 * low - 2836 * high;
    if (word < 0) {
      word += 2147483647;
    }
    words[i] = word;
  }
  let front = 3;
  let rear = 0;
  const next = () => {
    words[front] = (words[front] + words[rear]) >>> 0;
    const result = words[front] >>> 1;
    front = (front + 1) % 31;
    rear = (rear + 1) % 31;
    return result;
  };
  for (let i = 0; i < 310; i += 1) {
    next();
  }
  return next;
}

function drawSeed(rand) {
  let seed = 0;
  while (seed < kLowestSeed) {
    const draw = rand() % 32768;
    seed = Number((BigInt(draw) * 4294967295n) % 4294967296n);
  }
  return seed;
}

/** The [left, right] seeds a plug-in draws after srand(randSeed). */
export function ditherSeedsAfterSrand(randSeed) {
  const rand = glibcRandom(randSeed >>> 0);
  const left = drawSeed(rand);
  const right = drawSeed(rand);
  return [left, right];
}

/**
 * The [left, right] seeds a plug-in draws in a process whose rand() was
 * seeded with an unpredictable number: every node differs, as every plug-in
 * instance does.
 */
export function drawDitherSeeds() {
  const word = new Uint32Array(1);
  globalThis.crypto.getRandomValues(word);
  return ditherSeedsAfterSrand(word[0]);
}

/** Whether the pair can seed the engine: two whole numbers 1 to 2^32 - 1. */
export function validDitherSeeds(seeds) {
  return (
    Array.isArray(seeds) &&
    seeds.length === 2 &&
    seeds.every((seed) => Number.isInteger(seed) && seed >= 1 && seed <= 0xffffffff)
  );
}
