// How a web developer's TypeScript uses the package: `tsc --noEmit` of this
// file against the package's declarations (scripts/ci-web.sh maps the name
// to the unpacked package) fails when they break.
import {
  createQuenvaleNode,
  ditherSeedsAfterSrand,
  loadDisplayText,
  parameters,
  simdSupported,
  type DitherSeeds,
  type ParameterSymbol,
} from 'quenvale-worklet';

export async function reverbFor(context: BaseAudioContext): Promise<AudioNode> {
  const seeds: DitherSeeds = ditherSeedsAfterSrand(1);
  const node = await createQuenvaleNode(context, {
    parameterData: { regen: 0.7, dry_wet: 0.3 },
    seeds,
    simd: simdSupported() ? true : 'auto',
  });
  const regen: AudioParam = node.parameters.get('regen');
  regen.setValueAtTime(0.9, context.currentTime + 1);
  const { displayText, parseDisplayText } = await loadDisplayText();
  const symbols: ParameterSymbol[] = parameters.map((p) => p.symbol);
  const shown: string = displayText(symbols[0], regen.value);
  const read: number | null = parseDisplayText(shown);
  if (read !== null) {
    node.parameters.get('derez').value = read;
  }
  return node;
}

// What the declarations must refuse.
export async function misuse(context: BaseAudioContext): Promise<void> {
  // @ts-expect-error: no such knob
  await createQuenvaleNode(context, { parameterData: { volume: 1 } });
  // @ts-expect-error: the seeds are a pair
  await createQuenvaleNode(context, { seeds: [1] });
}
