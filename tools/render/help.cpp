/*
 * Builds the texts of --help and --version as strings; printing them is left to the caller. Most
 * of the help is generated: one helper breaks prose into lines, another sets an option beside or
 * above its description, and the option lists come from the table that the parser reads, so a new
 * table entry shows up here without an edit. The usage lines and the exit statuses are literal
 * text and have to be kept in step by hand.
 */
#include "containers.h"
#include "option_table.h"
#include "options.h"

#include "product/identity.h"

#include <sndfile.h>

#include <sstream>

namespace quenvale::render {

namespace {

// The width counts the indent: with the description column at 22, a line of a description holds at
// most 57 characters (22 + 57 = 79).
constexpr std::size_t kHelpWidth = 79;
constexpr std::size_t kDescriptionColumn = 22;

// The words of `text` in lines of at most kHelpWidth, each after `indent`
// spaces; "\n" in the text starts a new line.
std::string wrapped(const std::string& text, std::size_t indent) {
    // Words are split at white space, so a run of spaces in the text becomes one. An empty text
    // gives an empty string, without a line end.
    std::string lines;
    std::istringstream paragraphs(text);
    for (std::string paragraph; std::getline(paragraphs, paragraph);) {
        std::istringstream words(paragraph);
        std::string line;
        for (std::string word; words >> word;) {
            // The 1 is the space before the word. At indent 22 a line of 50 characters takes a
            // word of 6 (22 + 50 + 1 + 6 = 79) but not one of 7. A word too long for any line
            // still gets one to itself and runs past the width; the test for an empty line keeps a
            // blank line from appearing before it.
            if (!line.empty() && indent + line.size() + 1 + word.size() > kHelpWidth) {
                lines += std::string(indent, ' ') + line + "\n";
                line.clear();
            }
            line += (line.empty() ? "" : " ") + word;
        }
        // Writes what is left after the last word: the loop above ends a line only when another
        // word does not fit.
        lines += std::string(indent, ' ') + line + "\n";
    }
    return lines;
}

// "  -f, --force X      description", the description beside a short tag
// and below a long one.
std::string optionLines(const OptionEntry& option) {
    std::string tag = "  " + (option.shortName.empty() ? "" : option.shortName + ", ") +
                      option.name + (option.placeholder.empty() ? "" : " " + option.placeholder);
    const std::string description = wrapped(option.description, kDescriptionColumn);
    // The 2 keeps at least two spaces between tag and description. "  -f, --force" has 13
    // characters and is padded to 22; "  --impulse-response OUT" has 24, so its description starts
    // on the next line.
    if (tag.size() + 2 > kDescriptionColumn) {
        return tag + "\n" + description;
    }
    tag.resize(kDescriptionColumn, ' ');
    // The padded tag takes the place of the first line's 22 spaces of indent. The description must
    // not be empty here: wrapped() would give an empty string and substr would throw
    // std::out_of_range.
    return tag + description.substr(kDescriptionColumn);
}

struct Section {
    HelpSection id;
    const char* heading;
    std::string notes; // prose after the options
};

// The array fixes the order of the headings, the table that of the options below each. An option
// whose section has no row here would be parsed but not shown, so a new HelpSection needs a row as
// well.
std::string sectionsText() {
    const Section sections[] = {
        {HelpSection::parameters, "Parameters (each 0 to 1, default 0.5)", ""},
        {HelpSection::presets, "Presets", ""},
        {HelpSection::rendering, "Rendering", ""},
        {HelpSection::batch, "Many files", ""},
        {HelpSection::analysis,
         "Analysis (of what the plug-in rendered, before conversion to "
         "OUT's format)",
         "The energy decay is the backward (Schroeder) integral of the squared response from its "
         "onset, the first sample within 20 dB of the peak, which is also the pre-delay. The "
         "integral stops where the decay meets the noise floor (found as Lundeby does, from 10 "
         "ms levels) and adds the energy that the fitted decay would still have had. EDT fits 0 "
         "to -10 dB, T20 -5 to -25 dB, T30 -5 to -35 dB by least squares, each extrapolated to "
         "60 dB. The octave bands are sixth-order Butterworth band-passes; the level 1 s on is "
         "the RMS level from 1.0 to 1.1 s after the start, in dB re full scale. A render of a "
         "file also gets a row \"after IN\": the decay of what follows the input, on its own "
         "(the reverb's release once the input stops). The analysis follows the render as it is "
         "written and keeps none of it, so any length fits in a few tens of MB; the decay curve "
         "is kept in 65536 windows at most, single frames up to that length and longer beyond."},
        {HelpSection::general, "General", ""},
    };
    std::string text;
    for (const Section& section : sections) {
        text += std::string("\n") + section.heading + "\n";
        for (const OptionEntry& option : optionTable()) {
            if (option.section == section.id) {
                text += optionLines(option);
            }
        }
        if (!section.notes.empty()) {
            text += wrapped(section.notes, 2);
        }
    }
    return text;
}

// One call wraps both paragraphs, which the "\n" after the dither sentence separates. The
// container names and extensions are asked for when the text is built; the rest of the prose is
// fixed and has to be edited when the behaviour it describes changes.
std::string filesText() {
    return wrapped(
        "IN is any file libsndfile reads (" + containerTypeNames(Containers::all, ", ", ", ") +
            ", ...), mono or stereo, at any rate up to 768 kHz; the plug-in runs at that rate. A "
            "mono input feeds both reverb inputs and gives a stereo OUT, since the reverb is "
            "stereo. "
            "More channels are an error. An IN without frames renders (the tail alone) with a "
            "warning saying so, and exit status 0. OUT takes its container from its extension (or "
            "from --type): " +
            containerExtensions() +
            ". It keeps the input's sample format and rate unless --format picks another; a "
            "lossy or companded input (Vorbis, Opus, MP3, u-law, A-law, ADPCM, GSM) gives float "
            "where the container holds it, else 24-bit. A WAV that may pass 4 GiB is written as "
            "RF64 (plain WAV again if it stays smaller); a container that cannot hold the "
            "render, or a rate its codec refuses, is an error before the render. IN's text "
            "fields (title, artist, comment, date, album, ...) are copied into OUT where its "
            "container holds them. Integer samples are rounded to the nearest step and saturate "
            "at full scale; the number of clipped samples is reported. Outputs of 16 bits or "
            "fewer get TPDF dither (--no-dither turns it off), from a fixed seed.\n"
            "IN and OUT may be - for standard input and output (OUT then needs --type, and is "
            "refused when standard output is a terminal). Standard input must start as one of " +
            containerTypeNames() +
            " (other formats are read from a file name); it is kept in the scratch folder "
            "(TMPDIR, or /tmp) up to what a reader of its container can use: 4 GiB for WAV and "
            "AIFF, whose sizes are 32-bit, 64 GiB for the others. With --force an OUT that is a "
            "symbolic link is written through. Every output (OUT, --plot, --save-preset, a "
            "batch's analysis files) is written as an unnamed file and appears only when all of "
            "them are complete; a failure or any signal (SIGKILL too, where the file system has "
            "unnamed files) leaves nothing behind, and a signal during a batch names the outputs "
            "written before it and those not written. No file the command reads (any IN, the "
            "preset) is ever overwritten, even with --force; an IN, preset or OUT that is not a "
            "regular file (a FIFO, a device) is refused.",
        2);
}

} // namespace

// The literals do not go through wrapped(), so their line breaks are set by hand. The first ends
// with a line break because filesText() starts straight away with its indent; the second starts
// with one, which leaves a blank line after the sections. The numbers under "Exit status" repeat
// ExitStatus and have to be changed with it.
std::string helpText() {
    return R"(Usage: quenvale-render IN OUT [options]
       quenvale-render IN -n --analyze|--json|--plot FILE [options]
       quenvale-render IN... --out-dir DIR [--jobs N] [options]
       quenvale-render --demo OUT [options]
       quenvale-render --list-params [--preset FILE] [parameter options]
       quenvale-render --save-preset FILE [--preset FILE] [parameter options]
       quenvale-render --impulse-response OUT [--rate R] [options]

Runs an audio file through the Quenvale reverb, driving the plug-in exactly
as a VST 2.4 host does, and writes the result to OUT.

Files
)" + filesText() +
           sectionsText() + R"(
A progress bar (percent, elapsed time, speed as a multiple of realtime)
appears on stderr only when stderr is a terminal.

Renders are reproducible: the same input and options give the same bytes
every time (the plug-in's dither generator is seeded with a fixed value).
Ogg and Opus files are the exception: libsndfile gives each one a random
stream serial number, while the audio stays identical.

Exit status
  0    success (an IN without frames too)
  1    internal error, or out of memory
  2    unknown option, bad or missing value
  3    input missing, unreadable or not a regular file (use - for a stream)
  4    unsupported format: input not an audio file libsndfile reads, not
       mono or stereo, standard input not audio or longer than its
       container can use, or an output container, sample format and rate
       that do not go together (or a render longer than the container holds)
  5    output refused: it exists (use --force), it is a file being read, it
       is not a regular file (a FIFO, a device), or standard output is a
       terminal
  6    output cannot be written: folder missing or not writable, disk full,
       file-size limit
  7    preset unreadable, damaged or made for another plug-in
  8    the plug-in could not be created
  128+N ended by signal N, in any phase, with nothing left behind: 130 by
       SIGINT (Ctrl-C), 143 by SIGTERM, 129 by SIGHUP, and so on
)";
}

std::string versionText() {
    // The std::string in front makes each + join text instead of adding to a pointer.
    return std::string("quenvale-render ") + product::kVersion + " (" + sf_version_string() + ")\n";
}

} // namespace quenvale::render
