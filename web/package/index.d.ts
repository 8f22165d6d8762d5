import type { ParameterDescription, ParameterSymbol } from './parameters.js';

export type { ParameterDescription, ParameterSymbol } from './parameters.js';
export declare const parameters: readonly ParameterDescription[];

/** A pair of dither seeds, each a whole number from 1 to 4294967295. */
export type DitherSeeds = [left: number, right: number];

export interface QuenvaleNodeOptions {
  /** Initial knob values by symbol, 0 to 1; the rest start at their defaults. */
  parameterData?: Partial<Record<ParameterSymbol, number>>;
  /** Fixed dither seeds for a reproducible render; drawn as the plug-in draws them by default. */
  seeds?: DitherSeeds;
  /** The SIMD128 module (true), the scalar one (false), or SIMD128 where the browser has it ('auto', the default). */
  simd?: boolean | 'auto';
}

/** The Quenvale node: its AudioParams are named by the parameters' symbols. */
export interface QuenvaleNode extends AudioWorkletNode {
  readonly parameters: AudioParamMap & {
    get(symbol: ParameterSymbol): AudioParam;
  };
}

export declare function createQuenvaleNode(
  context: BaseAudioContext,
  options?: QuenvaleNodeOptions,
): Promise<QuenvaleNode>;
export declare function disposeQuenvaleNode(node: QuenvaleNode): void;
export declare function addQuenvaleModule(context: BaseAudioContext): Promise<void>;
export declare function loadQuenvaleModule(options?: { simd?: boolean | 'auto' }): Promise<WebAssembly.Module>;
export declare function simdSupported(): boolean;

export interface DisplayText {
  /** The text the plug-in shows for the knob at this value, such as "0.699999". */
  displayText(symbol: ParameterSymbol, value: number): string;
  /** The value a typed text sets (limited to 0 to 1), or null when it is no number. */
  parseDisplayText(text: string): number | null;
}
export declare function loadDisplayText(options?: { simd?: boolean | 'auto' }): Promise<DisplayText>;
export declare function displayTextOf(instance: WebAssembly.Instance): DisplayText;

/** The seeds a plug-in draws after srand(randSeed); quenvale-render's are ditherSeedsAfterSrand(1). */
export declare function ditherSeedsAfterSrand(randSeed: number): DitherSeeds;
/** Seeds drawn as a plug-in draws them, from an unpredictable srand() seed. */
export declare function drawDitherSeeds(): DitherSeeds;
