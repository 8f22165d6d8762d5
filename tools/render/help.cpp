/*
 * Builds the two texts that the help and version modes send to standard output. The help is one
 * long literal with a gap in the middle, which is filled on each call with lines made from
 * product::kParameters, so the option names and roles printed there follow the table. Nothing is
 * kept between calls: both public functions return a fresh string, and run() in main.cpp prints it
 * with fputs. The rest of the help is plain typed text, which has to be kept in step by hand with
 * the parser in options.cpp and the statuses in exit_status.h.
 */
#include "options.h"

#include "product/identity.h"
#include "product/parameters.h"

#include <sndfile.h>

#include <cstdio>

namespace quenvale::render {

namespace {

// One line per parameter: its option, what it does and its name in hosts.
std::string parameterLines() {
    // Lines are appended in table order, so the order of kParameters is the order the user sees.
    // Each line brings its own newline, and helpText() relies on that: its second literal starts
    // right after the last one with no break of its own.
    std::string lines;
    for (const product::ParameterDescription& parameter : product::kParameters) {
        // Holds 159 characters and the terminator. The fixed parts of the format take 23 of them
        // as long as the option column is not overrun, which leaves 136 for the role and the host
        // name together. snprintf cuts a longer line rather than writing past the end, and the
        // newline would be the first thing lost.
        char line[160];
        // The option and its " X" are padded to 15 characters after two spaces, so the role starts
        // in the 18th column, the same one as the text after --list-params below. "--mix X" has 7
        // characters and gets 8 spaces. An option name of 13 characters or more would leave no
        // space before its role. The joined string is a temporary, but it lives until the end of
        // the whole statement, so the pointer from c_str() is valid throughout the call.
        std::snprintf(line, sizeof line, "  %-15s%s (\"%s\")\n",
                      (std::string(parameter.renderOption) + " X").c_str(), parameter.role,
                      parameter.vst2Name);
        // Appending a char array copies up to its terminator, so the buffer can be declared anew
        // on the next pass without touching what was collected.
        lines += line;
    }
    return lines;
}

} // namespace

// Several facts here are typed in and do not follow the code. The limits of --tail, --block,
// --rate, --jobs and --preset-name are checked in options.cpp against named constants, the 48 kHz
// and the second of silence of --demo stand in demo.h, the 120 s of --impulse-response in
// impulse_response.h, and the exit table repeats the ExitStatus values 0 to 8. A change to one of
// those needs the matching edit here, and so does a change in the number of parameters, which the
// text calls six.
std::string helpText() {
    // Raw literals, so line breaks, indentation and backslashes are printed exactly as they stand;
    // that is why the text begins at the left margin of the source. The first one ends just after
    // the "Parameters" heading's newline, and the table lines go in between. Quotes need no
    // escape, but a closing parenthesis directly followed by a double quote would end the literal
    // early: "Default") is fine because the quote comes first. The sum works because
    // parameterLines() is a std::string; two bare literals could not be added.
    return R"(Usage: quenvale-render IN OUT [options]
       quenvale-render IN... --out-dir DIR [--jobs N] [options]
       quenvale-render --demo OUT [options]
       quenvale-render --list-params [--preset FILE] [parameter options]
       quenvale-render --save-preset FILE [--preset FILE] [parameter options]
       quenvale-render --impulse-response OUT [--rate R] [options]

Runs an audio file through the Quenvale reverb, driving the plug-in exactly
as a VST 2.4 host does, and writes the result to OUT.

Files
  IN is any file libsndfile reads (WAV, AIFF, FLAC, Ogg Vorbis, Opus, CAF,
  W64, RF64, AU, MP3, ...), mono or stereo, at any rate up to 768 kHz;
  the plug-in runs at that rate. A mono input feeds both reverb inputs and
  gives a stereo OUT, since the reverb is stereo. More channels are an error.
  OUT takes its container from its extension (or from --type): .wav
  .aif/.aiff .flac .ogg (Vorbis) .opus .caf .w64 .rf64 .au .mp3. It keeps
  the input's sample format and rate unless --format picks another; a
  lossy or companded input (Vorbis, Opus, MP3, u-law, A-law, ADPCM, GSM)
  gives float where the container holds it, else 24-bit. A WAV that may
  pass 4 GiB is written as RF64 (plain WAV again if it stays smaller); a
  container that cannot hold the render, or a rate its codec refuses, is
  an error before the render. IN's text fields (title, artist, comment,
  date, album, ...) are copied into OUT where its container holds them.
  Integer samples are rounded to the nearest step and saturate at full
  scale; the number of clipped samples is reported. Outputs of 16 bits or
  fewer get TPDF dither (--no-dither turns it off), from a fixed seed.
  IN and OUT may be - for standard input and output (OUT then needs
  --type). With --force an OUT that is a symbolic link is written through.
  Every output (OUT, --plot, --save-preset) is written as an unnamed file
  and appears only when all of them are complete; a failure or any signal
  (SIGKILL too, where the file system has unnamed files) leaves nothing
  behind. IN is never overwritten; an IN, preset or OUT that
  is not a regular file (a FIFO, a device) is refused.

Parameters (each 0 to 1, default 0.5)
)" + parameterLines() +
           R"(  --list-params  print the six parameters with their defaults, the values in
                 effect and the plug-in's display texts, then exit

Presets
  --preset FILE       load a VST 2 preset: a program file (.fxp) or a bank
                      file (.fxb) with Quenvale's state chunk, or a bare
                      24-byte chunk. Parameter options override it.
  --save-preset FILE  save the parameters in effect as a file that hosts
                      load: a bank file when FILE ends in .fxb, else a
                      program file (.fxp); without IN and OUT nothing is
                      rendered
  --preset-name NAME  the program name saved in the .fxp (at most 24
                      characters; default: the loaded preset's, or
                      "Default")

Rendering
  --tail SECONDS      render a fixed tail of silence after the input
                      (0 keeps the input's length; at most 3600)
                      Without --tail the render goes on past the input until
                      the output has stayed below -90 dBFS on both channels
                      for 12 s, then ends at the last sample above -90 dBFS,
                      at most 60 s after the input; a tail still ringing
                      then is cut there with a warning. (The slowest Derez
                      settings pause for several seconds between echoes,
                      hence the long watch.)
  --precision 32|64   the plug-in's 32-bit (dithered, as most hosts use; the
                      default) or 64-bit processing path
  --block N           frames per processing block, 1 to 65536 (default 512)
  --format 8|16|24|32|float|double
                      sample format of OUT: integer PCM of 8 to 32 bits
                      (8-bit is unsigned in WAV, W64 and RF64), float or
                      double; not for Ogg, Opus and MP3, whose codec fixes it
  --compression C     for FLAC, Ogg, Opus and MP3: from 0 (the largest
                      files, and the best quality of the lossy codecs) to 1
                      (the smallest); default: the codec's own
  --no-dither         no TPDF dither on 16-bit (or smaller) outputs: plain
                      rounding, so a dry 16-bit render gives its input back
  --type T            OUT's container where its name does not say it (wav,
                      aiff, flac, ogg, opus, caf, w64, rf64, au, mp3); needed
                      for standard output, and names the batch's outputs
  --demo OUT          no input: render a built-in example (a few plucked
                      notes and a drum hit, dry, a second of silence, then the
                      same through the reverb), 48 kHz stereo
  --impulse-response OUT
                      no input: render the reverb's stereo response to a unit
                      impulse (one frame of 1.0 on both inputs, exactly as an
                      impulse file would be rendered), wet only (Dry/Wet 1)
                      unless --mix is given. OUT holds the samples as the
                      processing path gave them (32- or 64-bit float) unless
                      --format says otherwise. Without --tail it lasts until
                      the response has fallen 90 dB below its peak, or has
                      settled on its steady floor (the plug-in returns
                      silence as a constant offset some 130 dB down) at
                      least 40 dB below its loudest, held for 12 s; then it
                      is cut there, keeping a tenth of floor at its end (the
                      analysis reads the noise from it); at most 120 s.
  --rate R            sample rate of the impulse response in Hz, 1000 to
                      768000 (default 48000)

Many files
  --out-dir DIR       render every IN into DIR under its own name (with the
                      extension --type names, if any); each file's result or
                      error is reported by name, and one failure stops none
                      of the others; the exit status is that of the first
                      file (in the command's order) that failed
  --jobs N            files rendered at once (default: one per core)

Analysis (of what the plug-in rendered, before conversion to OUT's format)
  --analyze           print per channel the reverberation times EDT, T20 and
                      T30, the pre-delay, the peak, the DC offset (the mean;
                      the reverb adds a positive one) and the level 1 s on,
                      broadband and in the octave bands 125 Hz to 8 kHz;
                      "n/a" where the decay does not reach the range
  --json              the same as one JSON object on stdout (null for n/a)
  --plot FILE         draw the envelope in dB, the energy decay with its T30
                      fit and a spectrogram with its colour scale to FILE
                      (.png or .svg)
  --plot-size WxH     the plot's size in pixels (default 1200x900)
  The energy decay is the backward (Schroeder) integral of the squared
  response from its onset, the first sample within 20 dB of the peak, which
  is also the pre-delay. The integral stops where the decay meets the noise
  floor (found as Lundeby does, from 10 ms levels) and adds the energy that
  the fitted decay would still have had. EDT fits 0 to -10 dB, T20 -5 to
  -25 dB, T30 -5 to -35 dB by least squares, each extrapolated to 60 dB.
  The octave bands are sixth-order Butterworth band-passes; the level 1 s on
  is the RMS level from 1.0 to 1.1 s after the start, in dB re full scale.
  A render of a file also gets a row "after IN": the decay of what follows
  the input, on its own (the reverb's release once the input stops).
  The analysis follows the render as it is written and keeps none of it, so
  any length fits in a few tens of MB; the decay curve is kept in 65536
  windows at most, single frames up to that length and longer beyond.

General
  -f, --force         replace an existing OUT (or preset or plot file)
  -q, --quiet         no progress bar and no clip report
  -h, --help          this text
  -V, --version       program and library versions

A progress bar (percent, elapsed time, speed as a multiple of realtime)
appears on stderr only when stderr is a terminal.

Renders are reproducible: the same input and options give the same bytes
every time (the plug-in's dither generator is seeded with a fixed value).
Ogg and Opus files are the exception: libsndfile gives each one a random
stream serial number, while the audio stays identical.

Exit status
  0    success
  1    internal error, or out of memory
  2    unknown option, bad or missing value
  3    input missing, unreadable or not a regular file (use - for a stream)
  4    unsupported format: input not an audio file libsndfile reads, not
       mono or stereo, or an output container, sample format and rate that
       do not go together (or a render longer than the container holds)
  5    output refused: it exists (use --force), it is a file being read, or
       it is not a regular file (a FIFO, a device)
  6    output cannot be written: folder missing or not writable, disk full,
       file-size limit
  7    preset unreadable, damaged or made for another plug-in
  8    the plug-in could not be created
  128+N ended by signal N, in any phase, with nothing left behind: 130 by
       SIGINT (Ctrl-C), 143 by SIGTERM, 129 by SIGHUP, and so on
)";
}

// One line for --version, naming the program and the sound library. Which formats can be read or
// written depends on that library, so its version belongs with the program's own when a result has
// to be explained.
std::string versionText() {
    // The first piece is made a std::string so that the additions after it join text instead of
    // adding pointers. sf_version_string() asks the libsndfile in use at run time, which with a
    // shared library can be newer than the header this was built with.
    return std::string("quenvale-render ") + product::kVersion + " (" + sf_version_string() + ")\n";
}

} // namespace quenvale::render
