// SPDX-License-Identifier: MIT
// The help's finishing touches, and the manual page and the shell
// completions written from the command line's declaration. Beside the
// help's examples, nothing here names a verb, nor an option but --port and
// --baud, whose values every verb that talks to the reader shares: a new
// verb or option shows in all of them as it is declared.
#include "cli_docs.h"

#include "job.h"
#include "rs232.h"
#include "say.h"
#include "transfer.h"
#include "verify.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

const char program_name[] = "tollenbrix";

// The largest source of the manual read: it is a few pages of text.
const size_t MANUAL_SOURCE_LIMIT = size_t{1} << 20;

// A number's value name: CLI11's own names of numbers become this.
const char number_value[] = "N";

// The help of the top, before the exit statuses the verbs' help shares.
const char top_help[] =
    "config.ini, in the folder the program starts in, holds the menu's port (its\n"
    "index: 0 for COM1, the first port) and its rate; the verbs use them too\n"
    "without --port and --baud. tollenbrix config writes it.\n"
    "On Linux and macOS the variables TOLLENBRIX_COM1 to TOLLENBRIX_COM16 name the\n"
    "device behind each of the menu's sixteen ports (tollenbrix ports shows them).\n"
    "Rates: RATES baud.\n"
    "\n"
    "Examples:\n"
    "  tollenbrix ports                              which port is the reader on?\n"
    "  tollenbrix config --port COM3 --baud 57600    the menu's port and rate\n"
    "  tollenbrix dump-rom --port /dev/ttyUSB0       dump the ROM, then verify it\n"
    "  tollenbrix verify backups --json > checks.json\n"
    "                                                every dump in a folder, as JSON\n"
    "  while read -r _; do tollenbrix backup --dir backups || break; done\n"
    "                                                a cartridge each Enter, until one\n"
    "                                                is not good\n"
    "\n";

// The kinds of value an option takes, for what to complete it with.
enum value_kind { VALUE_PORT, VALUE_RATE, VALUE_NUMBER, VALUE_FILE, VALUE_FOLDER, VALUE_KEPT_DATS };

// An option as the documents show it.
struct doc_option {
  std::vector<std::string> names; // "-o", "--output"; none for a positional
  std::string value;              // what it takes (PORT, N, FILE); "" for a flag
  std::string description;
  bool positional;
  bool required;
  bool repeats;    // may be given more than once, or takes several values
  bool help;       // -h, --help or --version: nothing else goes with it
  value_kind kind; // what its value completes with
};

// A command as the documents show it: the top (the program alone) or a
// verb, which may have verbs of its own ("dat add").
struct doc_command {
  std::string path;                    // "", "header", "dat add": the words after the program's
  std::string description;             // what it does
  std::vector<std::string> verbs;      // the names of its own verbs
  std::vector<std::string> verb_texts; // what each of them does
  std::vector<doc_option> options;     // its options and arguments, as declared
};

// Returns the rates a port takes, as "110, 300, ..., 1000000".
std::string rate_list() {
  char rates[256];
  RS232_BaudrateList(rates, sizeof rates);
  return rates;
}

// Returns text with its spaces turned into line breaks where a line would
// grow beyond width, the lines after the first indented by two spaces.
std::string wrapped(const std::string &text, size_t width) {
  std::string out;
  size_t line = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    size_t length = end - start;
    if (line > 0 && line + 1 + length > width) {
      out += "\n  ";
      line = 2;
    } else if (line > 0) {
      out += ' ';
      ++line;
    }
    out.append(text, start, length);
    line += length;
    start = end + 1;
  }
  return out;
}

// Returns list with each ", " as one space, as a shell's list of words.
std::string as_words(const std::string &list) {
  std::string words;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list.compare(i, 2, ", ") == 0) continue;
    words += list[i];
  }
  return words;
}

// Returns true for the value names CLI11 gives by type; any other name was
// given on purpose and is kept.
bool is_type_default(const std::string &name) {
  return name == "TEXT" || name == "BOOLEAN" || name == "INT" || name == "UINT" ||
         name == "FLOAT" || name == "NUMBER";
}

// Returns the value name of an option whose name CLI11 chose by type: N for
// a number, else its first long name in capitals (--port PORT).
std::string value_name(const CLI::Option *option) {
  const std::string &type = option->get_type_name();
  if (type != "TEXT" && type != "BOOLEAN") return number_value;
  std::string name =
      option->get_lnames().empty() ? option->get_snames().front() : option->get_lnames().front();
  for (char &c : name)
    c = c == '-' ? '_' : static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return name;
}

// Returns the verbs of owner in the order they were declared, hidden ones left out.
std::vector<const CLI::App *> visible_verbs(const CLI::App &owner) {
  return owner.get_subcommands([](const CLI::App *verb) { return !verb->get_group().empty(); });
}

// Returns what the value of option completes with: its hint's, else by its
// name (--port, --baud) or its value's (a number), else a file.
value_kind kind_of(const CLI::Option *option, const std::string &value,
                   const std::vector<completion_hint> &hints) {
  for (const completion_hint &hint : hints) {
    if (hint.option == option)
      return hint.completes == COMPLETE_FOLDER ? VALUE_FOLDER : VALUE_KEPT_DATS;
  }
  if (option->check_lname("port")) return VALUE_PORT;
  if (option->check_lname("baud")) return VALUE_RATE;
  return value == number_value ? VALUE_NUMBER : VALUE_FILE;
}

// Returns the options of owner (a verb or the top) in the order they were declared.
std::vector<doc_option> options_of(const CLI::App &owner,
                                   const std::vector<completion_hint> &hints) {
  std::vector<doc_option> found;
  for (const CLI::Option *option : owner.get_options()) {
    if (option->get_group().empty()) continue;
    doc_option d;
    for (const std::string &name : option->get_snames())
      d.names.push_back("-" + name);
    for (const std::string &name : option->get_lnames())
      d.names.push_back("--" + name);
    d.positional = !option->nonpositional();
    bool flag = option->get_items_expected_max() == 0;
    d.value = d.positional ? option->get_name(true) : flag ? "" : option->get_type_name();
    d.description = option->get_description();
    d.required = option->get_required();
    d.repeats = option->get_items_expected_max() > 1;
    d.help = option == owner.get_help_ptr() || option == owner.get_version_ptr();
    d.kind = kind_of(option, d.value, hints);
    found.push_back(d);
  }
  return found;
}

// Adds owner, called path, and then each of its verbs, depth first, to commands.
void add_commands(const CLI::App &owner, const std::string &path,
                  const std::vector<completion_hint> &hints, std::vector<doc_command> *commands) {
  doc_command command = {path, owner.get_description(), {}, {}, options_of(owner, hints)};
  std::vector<const CLI::App *> verbs = visible_verbs(owner);
  for (const CLI::App *verb : verbs) {
    command.verbs.push_back(verb->get_name());
    command.verb_texts.push_back(verb->get_description());
  }
  commands->push_back(command);
  for (const CLI::App *verb : verbs) {
    add_commands(*verb, path.empty() ? verb->get_name() : path + " " + verb->get_name(), hints,
                 commands);
  }
}

// Returns the top and every verb, the top first and each verb before its own.
std::vector<doc_command> commands_of(const CLI::App &app,
                                     const std::vector<completion_hint> &hints) {
  std::vector<doc_command> commands;
  add_commands(app, "", hints, &commands);
  return commands;
}

// Returns the names of option joined by sep.
std::string joined_names(const doc_option &option, const char *sep) {
  std::string text;
  for (const std::string &name : option.names)
    text += (text.empty() ? "" : sep) + name;
  return text;
}

// The manual page ---------------------------------------------------------

// Returns text with roff's escape character and minus signs escaped.
std::string roff(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  return out;
}

// Returns text as a line of running text: one that begins with a dot or an
// apostrophe would be read as a request.
std::string roff_text(const std::string &text) {
  std::string escaped = roff(text);
  return !escaped.empty() && (escaped[0] == '.' || escaped[0] == '\'') ? "\\&" + escaped : escaped;
}

// Returns text begun with a capital and ended with a full stop.
std::string sentence(std::string text) {
  if (text.empty()) return text;
  text[0] = static_cast<char>(toupper(static_cast<unsigned char>(text[0])));
  return text.back() == '.' ? text : text + ".";
}

// Returns how option is given, in roff: "\fB\-o\fR \fIFILE\fR", "\fIFILE\fR...".
std::string option_usage(const doc_option &option, bool all_names) {
  std::string text;
  if (option.positional) {
    text = "\\fI" + roff(option.value) + "\\fR";
  } else {
    for (const std::string &name : option.names) {
      text += (text.empty() ? "" : ", ") + ("\\fB" + roff(name) + "\\fR");
      if (!all_names) break;
    }
    if (!option.value.empty()) text += " \\fI" + roff(option.value) + "\\fR";
  }
  // Dots that end a line would end a sentence, and take two spaces after them.
  if (option.repeats) text += "\\&...\\&";
  return text;
}

// Returns the synopsis of a command: the program and the command's words,
// then one line per option ("VERB" where it has verbs of its own).
std::string command_synopsis(const doc_command &command) {
  std::string text =
      ".B " + roff(program_name + (command.path.empty() ? "" : " " + command.path)) + "\n";
  if (!command.verbs.empty()) text += "\\fIVERB\\fR\n";
  static const std::string dots = "\\&...\\&";
  for (const doc_option &option : command.options) {
    if (option.help) continue;
    std::string usage = option_usage(option, false);
    // An option given more than once takes one value each time: [--dat DAT]...
    bool again = option.repeats && !option.positional && !option.required;
    if (again) usage.erase(usage.size() - dots.size());
    text += (option.required ? usage : "[" + usage + "]") + (again ? dots : "") + "\n";
  }
  return text;
}

// Returns true when a command has options or arguments beside its help.
bool has_options(const doc_command &command) {
  for (const doc_option &option : command.options) {
    if (!option.help) return true;
  }
  return false;
}

std::string synopsis(const std::vector<doc_command> &commands) {
  // Not stretched to the margin: the spaces would part a verb from its name.
  std::string text = ".ad l\n.B " + std::string(program_name) + "\n.br\n.B " + program_name + "\n";
  std::string top;
  for (const doc_option &option : commands.front().options)
    top += (top.empty() ? "" : " | ") + ("\\fB" + roff(option.names.back()) + "\\fR");
  text += top + "\n";
  for (size_t i = 1; i < commands.size(); ++i) {
    // A verb of verbs shows through them, unless it does something of its own.
    if (commands[i].verbs.empty() || has_options(commands[i])) {
      text += ".br\n" + command_synopsis(commands[i]);
    }
  }
  return text + ".ad\n";
}

// Returns a verb's part of the manual: how it is given, what it does, its
// verbs and options, then the written text about it (prose, in roff).
std::string verb_section(const doc_command &verb, const std::string &prose) {
  std::string text = ".SS \"" + roff(verb.path) + "\"\n" + command_synopsis(verb) + ".PP\n" +
                     roff_text(sentence(verb.description)) + "\n";
  for (size_t i = 0; i < verb.verbs.size(); ++i) {
    text += ".TP\n\\fB" + roff(verb.verbs[i]) + "\\fR\n" + roff_text(sentence(verb.verb_texts[i])) +
            "\n";
  }
  for (const doc_option &option : verb.options) {
    if (option.help) continue;
    text += ".TP\n" + option_usage(option, true) + "\n" + roff_text(sentence(option.description)) +
            "\n";
  }
  return text + prose;
}

// The manual's written parts are roff with these comment lines among them:
//   .\" @synopsis      where the synopsis goes
//   .\" @rates         where the rates a port takes go, as "110, 300, ..."
//   .\" @verbs         where the verbs go, each with the text between a
//   .\" @verb WORDS    line like this one ("@verb dump-rom") and the next
//   .\" @end           such line or this one, the end of the verbs' texts
const char marker[] = ".\\\" @";

// Returns the marker's words on line ("synopsis", "verb restore"), or ""
// when line is no marker.
std::string marker_of(const std::string &line) {
  return line.compare(0, strlen(marker), marker) == 0 ? line.substr(strlen(marker)) : "";
}

// Splits text into its lines, without their line feeds.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The written parts of each verb, by its words, from the lines after "@verbs".
struct verb_texts {
  std::vector<std::string> paths;
  std::vector<std::string> texts;
  size_t end; // the line after "@end"
};

// Gathers the verbs' texts from line first on. Returns false after saying
// why, when a text names no declared verb or "@end" is missing.
bool gather_verb_texts(const std::vector<std::string> &lines, size_t first,
                       const std::vector<doc_command> &commands, const char *source,
                       verb_texts *out) {
  for (size_t i = first; i < lines.size(); ++i) {
    std::string word = marker_of(lines[i]);
    if (word == "end") {
      out->end = i + 1;
      return true;
    }
    if (word.compare(0, 5, "verb ") == 0) {
      std::string path = word.substr(5);
      bool declared = false;
      for (const doc_command &command : commands)
        declared = declared || (!command.path.empty() && command.path == path);
      if (!declared) {
        say("%s:%d: a text for the verb %s, which the command line does not declare", source,
            static_cast<int>(i + 1), path.c_str());
        return false;
      }
      out->paths.push_back(path);
      out->texts.emplace_back();
    } else if (!out->texts.empty()) {
      out->texts.back() += lines[i] + "\n";
    }
  }
  say("%s: no line %send after %sverbs", source, marker, marker);
  return false;
}

// Returns the written text about the verb of path, "" when there is none.
std::string text_about(const verb_texts &texts, const std::string &path) {
  for (size_t i = 0; i < texts.paths.size(); ++i) {
    if (texts.paths[i] == path) return texts.texts[i];
  }
  return "";
}

// Builds the manual page from app and the written parts in source into
// page. Returns false after saying why it cannot.
bool manual_page(const CLI::App &app, const char *source, std::string *page) {
  // What the values complete with is none of the page's business.
  const std::vector<completion_hint> no_hints;
  std::vector<char> text;
  int error = read_whole_file(source, MANUAL_SOURCE_LIMIT, &text);
  if (error != 0) {
    say("cannot read %s: %s", source, read_error_text(error));
    return false;
  }
  std::string written(text.begin(), text.end());
  std::vector<doc_command> commands = commands_of(app, no_hints);
  std::vector<std::string> lines = lines_of(written);
  *page = ".TH TOLLENBRIX 1 \"\" \"" + std::string(program_name) +
          " " TOLLENBRIX_VERSION "\" \"User Commands\"\n";
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string word = marker_of(lines[i]);
    if (word == "synopsis") {
      *page += synopsis(commands);
    } else if (word == "rates") {
      *page += rate_list() + "\n";
    } else if (word == "verbs") {
      verb_texts texts;
      if (!gather_verb_texts(lines, i + 1, commands, source, &texts)) return false;
      for (size_t c = 1; c < commands.size(); ++c)
        *page += verb_section(commands[c], text_about(texts, commands[c].path));
      i = texts.end - 1;
    } else {
      *page += lines[i] + "\n";
    }
  }
  return true;
}

// The completions ------------------------------------------------------

// The line that lists the ports for a completion: the names before ": " in
// what "tollenbrix ports" prints (which never opens a port). PROGRAM stands
// for the program being completed.
const char port_names[] = "PROGRAM ports 2>/dev/null | sed -n 's/^\\([^ :]*\\): .*/\\1/p'";

// The line that lists the DATs kept for a completion, one file name a line.
const char kept_dats[] = "PROGRAM --complete dats 2>/dev/null";

// Returns line with program in the place of PROGRAM.
std::string with_program(const char *line, const char *program) {
  std::string text = line;
  return text.replace(text.find("PROGRAM"), 7, program);
}

// Returns the names of the options of command that take a value of kind.
std::string taking(const doc_command &command, value_kind kind) {
  std::string names;
  for (const doc_option &option : command.options) {
    if (option.positional || option.value.empty() || option.kind != kind) continue;
    names += (names.empty() ? "" : " ") + joined_names(option, " ");
  }
  return names;
}

// Returns the words of list joined by sep.
std::string joined(const std::vector<std::string> &list, const char *sep) {
  std::string text;
  for (const std::string &word : list)
    text += (text.empty() ? "" : sep) + word;
  return text;
}

// Returns a bash case pattern for the verb called name of the command at path.
std::string bash_step(const std::string &path, const std::string &name) {
  return "'" + path + ":" + name + "'";
}

// Returns what the arguments of command complete with, for the bash
// completion's case: "" when it takes none, else "file", "folder" or "dats".
std::string arguments_kind(const doc_command &command) {
  for (const doc_option &option : command.options) {
    if (!option.positional) continue;
    return option.kind == VALUE_FOLDER      ? "folder"
           : option.kind == VALUE_KEPT_DATS ? "dats"
                                            : "file";
  }
  return "";
}

std::string bash_completion(const CLI::App &app, const std::vector<completion_hint> &hints) {
  std::vector<doc_command> commands = commands_of(app, hints);
  std::string steps;
  for (const doc_command &command : commands) {
    for (const std::string &verb : command.verbs)
      steps += (steps.empty() ? "" : "|") + bash_step(command.path, verb);
  }
  std::string text =
      "# bash completion for tollenbrix. Written by the build from the program's own\n"
      "# declaration of its verbs and options (tollenbrix --write-doc bash): do not edit.\n"
      "_tollenbrix() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} verb= i\n"
      "  local options verbs port rate number file folder dats arguments word name\n"
      "  # The verb, and the verb of a verb: the words that name one.\n"
      "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
      "    case \"$verb:${COMP_WORDS[i]}\" in\n"
      "    " +
      steps +
      ") verb=${verb:+$verb }${COMP_WORDS[i]} ;;\n"
      "    esac\n"
      "  done\n"
      "  COMPREPLY=()\n"
      "  case $verb in\n";
  for (const doc_command &command : commands) {
    std::string options;
    for (const doc_option &option : command.options) {
      if (!option.positional) options += (options.empty() ? "" : " ") + joined_names(option, " ");
    }
    text += "  '" + command.path + "') options='" + options + "' verbs='" +
            joined(command.verbs, " ") + "' port='" + taking(command, VALUE_PORT) + "' rate='" +
            taking(command, VALUE_RATE) + "' number='" + taking(command, VALUE_NUMBER) +
            "' file='" + taking(command, VALUE_FILE) + "' folder='" +
            taking(command, VALUE_FOLDER) + "' dats='" + taking(command, VALUE_KEPT_DATS) +
            "' arguments=" + arguments_kind(command) + " ;;\n";
  }
  // What the word being completed is, then what it completes with.
  text += R"sh(  esac
  local want=$arguments
  if [[ -n $prev && " $port " == *" $prev "* ]]; then want=port
  elif [[ -n $prev && " $rate " == *" $prev "* ]]; then want=rate
  elif [[ -n $prev && " $number " == *" $prev "* ]]; then want=
  elif [[ $cur == -* ]]; then want=options
  elif [[ -n $verbs ]]; then want=verbs
  elif [[ -n $prev && " $folder " == *" $prev "* ]]; then want=folder
  elif [[ -n $prev && " $dats " == *" $prev "* ]]; then want=dats
  elif [[ -n $prev && " $file " == *" $prev "* ]]; then want=file
  fi
  case $want in
  port) COMPREPLY=($(compgen -W "$()sh" +
          with_program(port_names, "\"$1\"") + R"sh()" -- "$cur")) ;;
  rate) COMPREPLY=($(compgen -W ')sh" +
          as_words(rate_list()) + R"sh(' -- "$cur")) ;;
  options) COMPREPLY=($(compgen -W "$options" -- "$cur")) ;;
  verbs) COMPREPLY=($(compgen -W "$verbs" -- "$cur")) ;;
  folder)
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -d -- "$cur")) ;;
  dats)
    # The word as typed, without the quote or the backslashes that keep its spaces.
    word=${cur#[\"\']}
    word=${word//\\/}
    while IFS= read -r name; do
      [[ $name == "$word"* ]] && COMPREPLY+=("$name")
    done < <()sh" +
          with_program(kept_dats, "\"$1\"") + R"sh()
    compopt -o filenames 2>/dev/null ;;
  file)
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -- "$cur")) ;;
  esac
}
complete -F _tollenbrix tollenbrix
)sh";
  return text;
}

// Returns text fit for single quotes, with the characters that _arguments
// and _describe read in their descriptions escaped.
std::string zsh_quoted(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else if (c == '[' || c == ']' || c == ':' || c == '\\')
      out += std::string("\\") + c;
    else
      out += c;
  }
  return out;
}

// Returns the _arguments description of an option, in single quotes.
std::string zsh_spec(const doc_option &option) {
  value_kind kind = option.kind;
  std::string action = kind == VALUE_PORT        ? "_tollenbrix_ports"
                       : kind == VALUE_RATE      ? "(" + as_words(rate_list()) + ")"
                       : kind == VALUE_NUMBER    ? " "
                       : kind == VALUE_FOLDER    ? "_files -/"
                       : kind == VALUE_KEPT_DATS ? "_tollenbrix_dats"
                                                 : "_files";
  std::string what = option.value;
  for (char &c : what)
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  if (option.positional) {
    return std::string("'") + (option.repeats ? "*" : "") + ":" + zsh_quoted(what) + ":" + action +
           "'";
  }
  // Help ends the line; an option given once leaves the others.
  std::string exclusive = option.help      ? "(- *)"
                          : option.repeats ? "*"
                                           : "(" + joined_names(option, " ") + ")";
  std::string names =
      option.names.size() == 1 ? option.names[0] : "{" + joined_names(option, ",") + "}";
  std::string value = option.value.empty() ? "" : ":" + zsh_quoted(what) + ":" + action;
  return "'" + exclusive + "'" + names + "'[" + zsh_quoted(option.description) + "]" + value + "'";
}

// Returns the name of the zsh function that completes the command at path.
std::string zsh_function(const std::string &path) {
  if (path.empty()) return "_tollenbrix";
  std::string name = "_tollenbrix_verb_";
  for (char c : path)
    name += isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

// Returns the zsh function that completes command: its options and
// arguments, or its verbs and then the verb's own function.
std::string zsh_command(const doc_command &command) {
  std::string text = zsh_function(command.path) + "() {\n";
  // The verbs' functions see words from their verb on: the program is kept for the ports.
  if (command.path.empty()) text += "  local tollenbrix_program=$words[1]\n";
  if (!command.verbs.empty()) {
    text += "  local curcontext=$curcontext state line\n  local -a verbs\n  verbs=(\n";
    for (size_t i = 0; i < command.verbs.size(); ++i)
      text += "    '" + command.verbs[i] + ":" + zsh_quoted(command.verb_texts[i]) + "'\n";
    text += "  )\n";
  }
  text += "  _arguments" + std::string(command.verbs.empty() ? "" : " -C");
  for (const doc_option &option : command.options)
    text += " \\\n    " + zsh_spec(option);
  if (command.verbs.empty()) return text + "\n}\n";
  text += " \\\n    '1: :->verb' \\\n    '*:: :->arguments' && return\n"
          "  case $state in\n"
          "  verb) _describe -t verbs verb verbs ;;\n"
          "  arguments)\n"
          "    curcontext=${curcontext%:*}-$words[1]:\n"
          "    case $words[1] in\n";
  for (const std::string &verb : command.verbs) {
    text += "    (" + verb + ") " +
            zsh_function(command.path.empty() ? verb : command.path + " " + verb) + " ;;\n";
  }
  return text + "    esac\n    ;;\n  esac\n}\n";
}

std::string zsh_completion(const CLI::App &app, const std::vector<completion_hint> &hints) {
  std::string text = "#compdef tollenbrix\n"
                     "# zsh completion for tollenbrix. Written by the build from the program's "
                     "own\n"
                     "# declaration of its verbs and options (tollenbrix --write-doc zsh): do "
                     "not edit.\n"
                     "\n"
                     "_tollenbrix_ports() {\n"
                     "  local -a ports\n"
                     "  ports=(${(f)\"$(" +
                     with_program(port_names, "${~tollenbrix_program:-tollenbrix}") +
                     ")\"})\n"
                     "  compadd -a ports\n"
                     "}\n"
                     "\n"
                     "_tollenbrix_dats() {\n"
                     "  local -a dats\n"
                     "  dats=(${(f)\"$(" +
                     with_program(kept_dats, "${~tollenbrix_program:-tollenbrix}") +
                     ")\"})\n"
                     "  compadd -a dats\n"
                     "}\n";
  for (const doc_command &command : commands_of(app, hints))
    text += "\n" + zsh_command(command);
  return text + "\n_tollenbrix \"$@\"\n";
}

// Gives owner and every verb below it, at any depth, their value names and
// one value an option each time it is given, and takes their arguments
// that begin with "/" for paths.
void finish_command(CLI::App *owner) {
  // A path such as /games/x.gb is an argument on Windows too: the options begin with "-".
  owner->allow_windows_style_options(false);
  for (CLI::Option *option : owner->get_options()) {
    // An option takes one value each time it is given, so that the
    // arguments after it are the verb's: verify --dat gb.dat *.gb.
    if (option->nonpositional() && option->get_items_expected_max() > 0)
      option->allow_extra_args(false);
    if (option->get_items_expected_max() == 0 || !is_type_default(option->get_type_name())) {
      continue;
    }
    // A positional's name says what it takes already.
    option->type_name(option->nonpositional() ? value_name(option) : "");
  }
  for (CLI::App *verb : owner->get_subcommands([](CLI::App *) { return true; }))
    finish_command(verb);
}

} // namespace

std::string baud_help(const char *tail) {
  return "the line's rate: " + rate_list() + " baud" + tail;
}

void finish_declaration(CLI::App &app) {
  finish_command(&app);
  std::string top = top_help;
  top.replace(top.find("RATES"), 5, wrapped(rate_list(), 72));
  app.footer(top + app.get_footer());
}

bool wants_doc(int argc, char **argv) { return argc >= 2 && strcmp(argv[1], "--write-doc") == 0; }

bool wants_kept_dats(int argc, char **argv) {
  return argc == 3 && strcmp(argv[1], "--complete") == 0 && strcmp(argv[2], "dats") == 0;
}

int write_doc(const CLI::App &app, const std::vector<completion_hint> &hints, int argc,
              char **argv) {
  const char *kind = argc >= 3 ? argv[2] : "";
  std::string text;
  if (strcmp(kind, "man") == 0 && argc == 5) {
    if (!manual_page(app, argv[4], &text)) return EXIT_USAGE;
  } else if (strcmp(kind, "bash") == 0 && argc == 4) {
    text = bash_completion(app, hints);
  } else if (strcmp(kind, "zsh") == 0 && argc == 4) {
    text = zsh_completion(app, hints);
  } else {
    say("--write-doc takes man OUT SOURCE, bash OUT or zsh OUT");
    return EXIT_USAGE;
  }
  transfer_outcome written =
      write_whole_file(argv[3], reinterpret_cast<const unsigned char *>(text.data()), text.size());
  if (written.result != TRANSFER_DONE) {
    say("cannot write %s: %s", argv[3], strerror(written.error));
    return EXIT_USAGE;
  }
  return EXIT_DONE;
}
