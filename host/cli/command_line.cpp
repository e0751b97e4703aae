/*
 * Turns wb_host's argv into an Options value through getopt_long, with one table, kOptions,
 * supplying both getopt_long's long-option list and the wording of every error message.
 * ParseCommandLine hands each option that getopt_long returns to TakeOption, which stores it in
 * Options or its Request. Inputs met among the options arrive in order as value 1, and those after
 * "--" are appended at the end. Refusals are worded by RefusedOption, which reads getopt's global
 * optopt, so it has to run straight after the failing call. The first error stops parsing and no
 * Options are returned.
 */
#include "host/cli/command_line.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>

#include "host/cli/terminal_text.h"

namespace wbhost {

// The help text is plain text kept apart from kOptions and kShortOptions, so its option list is
// written by hand.
const char kUsage[] =
    "Usage: wb_host [OPTION]... [INPUT]...\n"
    "White-balance images (PNG, JPEG, TIFF, WebP...) through the plug-in module.\n"
    "\n"
    "Without -m, writes a contact sheet per input: the input and every method\n"
    "side by side, each labelled. With -m, writes the input corrected by that\n"
    "method. Without INPUT, uses the built-in sample picture. INPUT '-' reads\n"
    "standard input, and then the output goes to standard output unless -o says\n"
    "otherwise.\n"
    "\n"
    "An INPUT that is a folder stands for the image files in it (.png, .jpg,\n"
    ".jpeg, .tif, .tiff, .webp, .gif, .heic, .heif, any case; names starting\n"
    "with '.' are skipped); folders inside it are not walked. Its\n"
    "outputs go to -d DIR, or by default to a folder beside it named\n"
    "FOLDER-METHOD (photos-grey-world/, photos-sheet/), never into the input\n"
    "folder itself: a second run over the folder never takes them as inputs.\n"
    "\n"
    "  -m, --method M      the method: its number (as --list shows, or 99), its\n"
    "                      short name (e.g. grey-world, lms, xyz-d65) or its label;\n"
    "                      case does not matter\n"
    "  -s, --sheet         write the contact sheet (the default without -m)\n"
    "  -o, --output NAME   output file, or a pattern with {name} (input file name\n"
    "                      without extension), {method} (short name), {n}\n"
    "                      (number) and {ext} (the input's extension); the\n"
    "                      extension (.png, .jpg, .tif, .webp) sets the format; its\n"
    "                      folder must exist; -o - writes to standard output.\n"
    "                      Default: {name}-{method}.{ext} beside the input, in the\n"
    "                      input's format (PNG when that cannot be written)\n"
    "  -d, --out-dir DIR   put the outputs in DIR, made (with the folders above\n"
    "                      it) when the first output is written; not with an\n"
    "                      absolute -o\n"
    "  -y, --overwrite     replace outputs that exist (never an input); without it\n"
    "                      an existing output is kept and its input skipped\n"
    "      --format F      the format written to standard output: png, jpg, tif\n"
    "                      or webp (a leading dot is fine); default the input's\n"
    "  -q, --quality Q     JPEG (and WebP) quality, 1 to 100; default 92\n"
    "  -j, --jobs N        images in flight at once (fewer images share the N\n"
    "                      threads: a contact sheet's methods, or a large JPEG\n"
    "                      decoded and coded in parts); default: one per processor\n"
    "      --tile PIXELS   largest tile side in a contact sheet; default 360\n"
    "      --module PATH   plug-in module file to load (a path, never looked up\n"
    "                      on the library search path); default: the one beside\n"
    "                      wb_host, else the installed one\n"
    "  -l, --list          list the module's methods, with what each does, and exit\n"
    "      --quiet         print nothing but errors and the outputs kept because\n"
    "                      they exist (those that give status 4)\n"
    "  -h, --help          show this help and exit\n"
    "      --version       show the version and exit\n"
    "\n"
    "Short options may be bundled (-ym 3 is -y -m 3) and values joined (-j2,\n"
    "--jobs=2); long options may be shortened while unambiguous; '--' ends the\n"
    "options. Control characters in file names are shown as \\xNN.\n"
    "\n"
    "No run writes over one of its inputs, whatever the flags. Ctrl-C, Ctrl-\\,\n"
    "SIGTERM and SIGHUP leave no partial file: an output appears whole under its\n"
    "name or not at all.\n"
    "\n"
    "Exit status: 0 all written; 1 some file failed (the others were written);\n"
    "2 bad command line, nothing done; 3 the plug-in module cannot be used;\n"
    "4 some outputs existed and were kept (use -y), the others were written.\n"
    "\n"
    "Examples:\n"
    "  wb_host                                 contact sheet of the built-in sample\n"
    "  wb_host photo.jpg                       its contact sheet: photo-sheet.jpg\n"
    "  wb_host photo.jpg -m 2 -o fixed.jpg     by grey-world (2), into fixed.jpg\n"
    "  wb_host -m 3 *.jpg                      x-modified-grey.jpg beside each x.jpg\n"
    "  wb_host -m lms -d corrected -j 4 *.png  every PNG into corrected/, 4 at once\n"
    "  wb_host -m 3 photos                     photos/x.jpg -> photos-modified-grey/\n";

namespace {

// Values for the options that have no short form.
enum : int {
  // Starts above every char value so these codes never clash with a short option letter; Spelling
  // relies on val < 256 meaning an option has a short form.
  kFormat = 256,
  kTile,
  kModule,
  kQuiet,
  kVersion,
};

// Every option, and what its value is called in a message.
struct OptionInfo {
  // Copied into getopt_long's long-option table; its val is also the code TakeOption switches on
  // and Find looks up.
  option getopt;
  const char* value;  // null: takes no value
};
// Find returns the first entry with a given val, so each val must appear only once here.
constexpr OptionInfo kOptions[] = {
    {{"method", required_argument, nullptr, 'm'}, "a method"},
    {{"sheet", no_argument, nullptr, 's'}, nullptr},
    {{"output", required_argument, nullptr, 'o'}, "a file name or pattern"},
    {{"out-dir", required_argument, nullptr, 'd'}, "a folder"},
    {{"overwrite", no_argument, nullptr, 'y'}, nullptr},
    {{"format", required_argument, nullptr, kFormat}, "a format"},
    {{"quality", required_argument, nullptr, 'q'}, "a number"},
    {{"jobs", required_argument, nullptr, 'j'}, "a number"},
    {{"tile", required_argument, nullptr, kTile}, "a number"},
    {{"module", required_argument, nullptr, kModule}, "a path"},
    {{"list", no_argument, nullptr, 'l'}, nullptr},
    {{"quiet", no_argument, nullptr, kQuiet}, nullptr},
    {{"help", no_argument, nullptr, 'h'}, nullptr},
    {{"version", no_argument, nullptr, kVersion}, nullptr},
};
// Leading '-': inputs come back in order as option 1 (whatever POSIXLY_CORRECT
// says); then ':': a missing value is told apart from an unknown option.
constexpr char kShortOptions[] = "-:m:so:d:yq:j:lh";

// Linear search by getopt value; gives null for 1, ':', '?' and any value not in the table.
const OptionInfo* Find(int value) {
  for (const OptionInfo& o : kOptions) {
    if (o.getopt.val == value) return &o;
  }
  return nullptr;
}

// How the user wrote an option: "-m/--method" for a message about both.
std::string Spelling(const OptionInfo& o) {
  std::string text;
  // Only short-option letters fall below 256: 'm' gives "-m/--method", kTile gives "--tile".
  if (o.getopt.val < 256) {
    text += '-';
    text += static_cast<char>(o.getopt.val);
    text += '/';
  }
  text += "--";
  text += o.getopt.name;
  return text;
}

// The long options a shortened "--name" could stand for, as "--method".
std::vector<std::string> StartingWith(const std::string& written) {
  std::vector<std::string> names;
  // Only "--" spellings are matched, so a refused "-x" gets no candidates; "--m", for instance,
  // yields "--method" and "--module".
  if (written.rfind("--", 0) != 0) return names;
  const std::string start = written.substr(2);
  for (const OptionInfo& o : kOptions) {
    if (std::string(o.getopt.name).rfind(start, 0) == 0) names.push_back("--" + std::string(o.getopt.name));
  }
  return names;
}

}  // namespace

int UsageError(const std::string& message) {
  std::fprintf(stderr, "wb_host: %s\nTry 'wb_host --help' for more information.\n",
               Escaped(message).c_str());
  return kExitUsage;
}

namespace {

// The message for what getopt_long refused: a missing value (':'), an
// unknown or ambiguous option, or a value given to a long option that takes
// none (':' or '?', by C library). `written` is the argument as given.
std::string RefusedOption(const std::string& written) {
  // Treats optopt as the failing option's value when getopt_long named one, and 0 for an
  // unrecognised or ambiguous long option.
  const OptionInfo* o = optopt != 0 ? Find(optopt) : nullptr;
  // A known option that takes no value can only be refused for one given with "=": "--sheet=1"
  // gives "option --sheet takes no value ('--sheet=1')".
  if (o != nullptr && o->value == nullptr) {
    return "option --" + std::string(o->getopt.name) + " takes no value ('" + written + "')";
  }
  // A known option that takes a value was refused for lacking one: a trailing "-q" gives "option
  // -q/--quality needs a number".
  if (o != nullptr) return "option " + Spelling(*o) + " needs " + o->value;
  // A nonzero optopt that is not in the table is an unknown short letter, such as "-x".
  if (optopt != 0) return "unknown option '-" + std::string(1, char(optopt)) + "'";
  // Drops any "=value" so that "--foo=3" is reported as "--foo".
  const std::string name = written.substr(0, written.find('='));
  const std::vector<std::string> meant = StartingWith(name);
  // With fewer than two candidates the name is reported as unknown.
  if (meant.size() < 2) return "unknown option '" + name + "'";
  std::string choices;
  for (std::size_t i = 0; i < meant.size(); ++i) {
    // Joins the candidates as "a, b or c": "--m" gives "option '--m' is ambiguous: --method or
    // --module?".
    choices += (i == 0 ? "" : i + 1 == meant.size() ? " or " : ", ") + meant[i];
  }
  return "option '" + name + "' is ambiguous: " + choices + "?";
}

// Takes one option (getopt_long's value `c`) and its value into *options.
// False with *error set when the value is missing or out of range.
bool TakeOption(int c, const std::string& value, const std::string& written, Options* options,
                std::string* error) {
  // The ranges and their refusal are the library's.
  auto number = [&](const NumberRange& range, int* out) {
    if (const std::optional<int> n = NumberIn(range, value)) {
      *out = *n;
      return true;
    }
    *error = OutOfRange(range, value);
    return false;
  };
  // A value that must not be empty (-o '' says nothing).
  auto text = [&](std::string* out) {
    // An empty value is refused as missing: -o '' gives "option -o/--output needs a file name or
    // pattern". Find(c) is not null here, because text is only used for table options that take a
    // value.
    if (value.empty()) {
      const OptionInfo& o = *Find(c);
      *error = "option " + Spelling(o) + " needs " + o.value;
      return false;
    }
    *out = value;
    return true;
  };
  auto path = [&](std::filesystem::path* out) {
    std::string given;
    if (!text(&given)) return false;
    *out = PathOf(given);
    return true;
  };
  Request& request = options->request;
  switch (c) {
    // The leading '-' in kShortOptions makes each non-option argument come back as 1, with optarg
    // holding the argument.
    case 1:
      request.inputs.push_back(PathOf(value));
      return true;
    // Setting a flag does not stop parsing, so a later bad option still ends in a usage error even
    // after -h.
    case 'h':
      options->help = true;
      return true;
    case kVersion:
      options->version = true;
      return true;
    case 'y':
      request.overwrite = true;
      return true;
    case 's':
      options->sheet = true;
      return true;
    case 'l':
      options->list = true;
      return true;
    case kQuiet:
      options->quiet = true;
      return true;
    case 'm':
      // A repeated value option keeps the last value given, while inputs accumulate.
      return text(&request.method);
    case 'o':
      return path(&request.output);
    case 'd':
      return path(&request.outDir);
    case kFormat:
      return text(&options->format);
    case kModule:
      return text(&options->modulePath);
    case 'q':
      return number(kQualityRange, &request.quality);
    case 'j':
      return number(kJobsRange, &request.jobs);
    case kTile:
      return number(kTileRange, &request.tile);
    // Any value not handled above is refused as unknown, quoting the argument as written.
    default:
      *error = "unknown option '" + written + "'";
      return false;
  }
}

}  // namespace

std::optional<Options> ParseCommandLine(int argc, char** argv, std::string* error) {
  std::vector<option> longOptions;
  for (const OptionInfo& o : kOptions) longOptions.push_back(o.getopt);
  // getopt_long needs the table to end with an all-zero entry.
  longOptions.push_back({nullptr, 0, nullptr, 0});

  Options options;
  // Stops getopt_long printing its own messages to stderr.
  opterr = 0;  // the messages are ours
  // Scanning starts at argv[1], past the program name.
  optind = 1;
  for (;;) {
    // No long index is wanted: the returned val alone identifies the option.
    const int c = getopt_long(argc, argv, kShortOptions, longOptions.data(), nullptr);
    if (c == -1) break;
    // What was written on the command line for this option.
    const std::string written = argv[optind - 1];
    // ':' means a missing value (the ':' after '-' in kShortOptions), and '?' means an unknown or
    // ambiguous option or a value given to a long option that takes none.
    if (c == ':' || c == '?') {
      *error = RefusedOption(written);
      return std::nullopt;
    }
    // optarg is null for flags, so they get an empty value, which only the text lambda would
    // refuse.
    if (!TakeOption(c, optarg != nullptr ? optarg : "", written, &options, error)) {
      return std::nullopt;
    }
  }
  // After "--": inputs only.
  for (int i = optind; i < argc; ++i) options.request.inputs.push_back(PathOf(argv[i]));
  return options;
}

}  // namespace wbhost
