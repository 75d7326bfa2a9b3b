/*
 * Writes a bash, zsh or fish completion script from the CLI11 app. RowOf reads each visible
 * command into a CommandRow, and ValuesOf recovers each option's completion from its checks' names
 * and descriptions. CompletionScript puts the program's own row first, then one row per
 * subcommand. Every writer treats rows.front() as the options before the subcommand and the
 * remaining rows as subcommands. Each writer wraps fixed shell text around generated case
 * patterns, _arguments specs or complete lines, quoting each generated piece for its shell.
 */
#include "tools/completion.h"

#include <vector>

#include "tools/command.h"

namespace {

// What a value or an argument completes to: one of the words, else (when
// there are none) a record name, a file, a folder, or nothing.
struct Values {
  std::vector<std::string> words;
  std::string_view kind;  // kRecordName, kFile, kFolder or empty
  // Taken from get_delimiter. zsh offers words through _values -s when it is not '\0'.
  char delimiter = '\0';  // between several words in one value
};

struct OptionRow {
  std::string name;                // the long name, else the short one, with its dashes
  std::vector<std::string> names;  // every name, with dashes
  std::string description;
  // takes_value means at least one item is expected. repeatable means more than one, which zsh
  // marks with a leading *.
  bool takes_value = false, repeatable = false;
  std::string value_name;  // what --help calls the value
  Values values;
};

struct ArgumentRow {
  std::string name;
  Values values;
};

// A command's options (help last, as the scripts offer it) and arguments;
// the program's own for the row without a name.
struct CommandRow {
  std::string name, summary;
  std::vector<OptionRow> options;
  std::vector<ArgumentRow> arguments;
};

// The values an option's checks describe: the members of an IsMember check,
// which CLI11 describes as {a,b,c}, or a Completes mark.
Values ValuesOf(CLI::Option* option) {
  Values values;
  values.delimiter = option->get_delimiter();
  // The loop ends only when get_validator throws OptionNotFound for an index past the last check.
  // Words from several IsMember checks accumulate.
  for (int i = 0;; ++i) {
    const CLI::Validator* check = nullptr;
    try {
      check = option->get_validator(i);
    } catch (const CLI::OptionNotFound&) {
      return values;
    }
    // A Completes mark is recognised by its name. If several marks are present, the last one wins.
    for (const std::string_view kind : {kRecordName, kFile, kFolder})
      if (check->get_name() == kind) values.kind = kind;
    const std::string set = check->get_description();
    // Only a description wrapped in braces counts as a word list. For "{a,b}", the loop sees
    // "a,b}" and pushes "a" at the comma and "b" at the brace.
    if (set.size() < 2 || set.front() != '{' || set.back() != '}') continue;
    std::string word;
    for (const char c : set.substr(1)) {
      if (c != ',' && c != '}') {
        word += c;
        continue;
      }
      values.words.push_back(word);
      word.clear();
    }
  }
}

CommandRow RowOf(CLI::App& app) {
  CommandRow row{app.get_name(), app.get_description(), {}, {}};
  const CLI::Option* help = app.get_help_ptr();
  std::vector<OptionRow> help_row;  // offered last
  // Options with an empty group are hidden from --help, so they are left out here too.
  for (CLI::Option* o : app.get_options([](CLI::Option* o) { return !o->get_group().empty(); })) {
    if (o->get_positional()) {
      row.arguments.push_back({o->get_single_name(), ValuesOf(o)});
      continue;
    }
    OptionRow option;
    for (const std::string& n : o->get_lnames()) option.names.push_back("--" + n);
    for (const std::string& n : o->get_snames()) option.names.push_back("-" + n);
    // Long names were pushed first, so this is the long name when one exists. Every non-positional
    // option has at least one name.
    option.name = option.names.front();
    option.description = o->get_description();
    option.takes_value = o->get_items_expected_max() > 0;
    option.repeatable = o->get_items_expected_max() > 1;
    const std::string type = o->get_type_name();
    // Only the part before the first colon is kept. With no colon, find returns npos and the whole
    // type name stays.
    option.value_name = type.substr(0, type.find(':'));
    option.values = ValuesOf(o);
    if (o == help)
      help_row.push_back(option);
    else
      row.options.push_back(option);
  }
  // Help is appended after all other options, so it is offered last.
  row.options.insert(row.options.end(), help_row.begin(), help_row.end());
  return row;
}

std::string Joined(const std::vector<std::string>& words, std::string_view between = " ") {
  std::string joined;
  // For {"a","b","c"} with " | ", this gives "a | b | c".
  for (const std::string& w : words) joined.append(joined.empty() ? "" : between).append(w);
  return joined;
}

// s in single quotes for bash and zsh.
std::string ShellQuoted(std::string_view s) {
  std::string q = "'";
  // Each quote becomes '\'' (close, escaped quote, reopen), so it's is written as 'it'\''s'.
  for (const char c : s) q.append(c == '\'' ? "'\\''" : std::string(1, c));
  return q + "'";
}

// s in single quotes for fish, which escapes a quote and a backslash there.
std::string FishQuoted(std::string_view s) {
  std::string q = "'";
  for (const char c : s) {
    // For a'b\c, the result is 'a\'b\\c'.
    if (c == '\'' || c == '\\') q += '\\';
    q += c;
  }
  return q + "'";
}

// s with the characters that would end it in what _arguments or _describe
// takes escaped: a colon ends a part, a bracket an option's description.
std::string ZshText(std::string_view s, std::string_view ends = ":") {
  std::string e;
  for (const char c : s) {
    // A backslash is always escaped, along with any character in ends. For example, "a:b" becomes
    // "a\:b".
    if (c == '\\' || ends.find(c) != std::string_view::npos) e += '\\';
    e += c;
  }
  return e;
}

// The options taking a value, each as "COMMAND:NAME" for the case patterns
// that skip them.
std::vector<std::string> ValueOptions(const std::vector<CommandRow>& rows) {
  // Each pattern such as "get:--field" is matched against the script's "$command:$word".
  std::vector<std::string> found;
  for (const CommandRow& row : rows)
    for (const OptionRow& o : row.options)
      if (o.takes_value)
        for (const std::string& n : o.names) found.push_back(row.name + ":" + n);
  return found;
}

std::vector<std::string> OptionNames(const CommandRow& row) {
  std::vector<std::string> names;
  for (const OptionRow& o : row.options) names.push_back(o.name);
  return names;
}

// Starts with a space because each writer puts "# bash", "# zsh" or "# fish" before it.
const char kHeader[] =
    " completion for kessvald-tool: subcommands, options, their values, and\n"
    "# record names, which come from the store only when KESSVALD_KEY or\n"
    "# KESSVALD_DEFAULT_KEY is set or the store is unlocked (a completion never\n"
    "# asks for a key).\n"
    "# Written by `kessvald-tool completion SHELL` from its command table.\n";

// bash: what to offer, as an argument of _kessvald_tool_offer.
std::string BashOffer(const Values& v) {
  // Words are joined into one quoted argument for compgen -W. A kind becomes @record-name, @file
  // or @folder, matching the cases of _kessvald_tool_offer. With neither, '' offers nothing.
  if (!v.words.empty()) return ShellQuoted(Joined(v.words));
  return v.kind.empty() ? "''" : "@" + std::string(v.kind);
}

std::string Bash(const std::vector<CommandRow>& rows) {
  const CommandRow& top = rows.front();
  std::string s = "# bash" + std::string(kHeader);
  s += R"sh(
# Offers the words of $1 that begin with the word being completed, or the
# record names, files or folders @record-name, @file and @folder stand for.
_kessvald_tool_offer() {
  case $1 in
    @record-name) _kessvald_tool_names ;;
    @file) COMPREPLY=($(compgen -f -- "$cur")) ;;
    @folder) COMPREPLY=($(compgen -d -- "$cur")) ;;
    *) COMPREPLY=($(compgen -W "$1" -- "$cur")) ;;
  esac
}

# The record names that start with what is typed so far (backslashes
# dropped), from the store the options before the subcommand name.
_kessvald_tool_names() {
  [[ -n ${KESSVALD_KEY+set} || -n ${KESSVALD_DEFAULT_KEY+set} ]] ||
    command kessvald-tool "${where[@]}" unlock --status >/dev/null 2>&1 || return
  local want=${cur//\\/} name
  while IFS= read -r name; do
    [[ $name == "$want"* ]] && COMPREPLY+=("$name")
  done < <(command kessvald-tool "${where[@]}" find --names </dev/null 2>/dev/null)
  # Let bash quote spaces and other special characters in the names.
  compopt -o filenames 2>/dev/null
}

_kessvald_tool() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  local command="" positional=0 i word options=""
  local -a where=() arguments=()
  COMPREPLY=()

  # The subcommand, the options before it, and how many arguments follow
  # it: the value of an option is no argument.
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    case $command:$word in
)sh";
  // Value options before the subcommand are stored in where together with their value, so
  // _kessvald_tool_names queries the same store. ((i++)) skips the value.
  for (const OptionRow& o : top.options)
    if (o.takes_value)
      for (const std::string& n : o.names)
        s += "      :" + n + ") where+=(" + n + " \"${COMP_WORDS[i+1]}\"); ((i++)) ;;\n";
  // Before the subcommand, any other dashed word is a flag, and the first plain word becomes the
  // subcommand.
  s += "      :-*) ;;\n      :*) command=$word ;;\n";
  // Subcommand options that take a value skip it, so the value is not counted as an argument.
  std::vector<std::string> skipped = ValueOptions({rows.begin() + 1, rows.end()});
  if (!skipped.empty()) s += "      " + Joined(skipped, " | ") + ") ((i++)) ;;\n";
  // After the subcommand, dashed words are flags and every other word counts as one positional
  // argument.
  s += "      *:-*) ;;\n      *) ((positional++)) ;;\n    esac\n  done\n\n  case $command in\n";
  for (const CommandRow& row : rows) {
    s += "    " + (row.name.empty() ? "''" : row.name) + ")\n";
    std::string values;
    for (const OptionRow& o : row.options)
      if (o.takes_value)
        values += "        " + Joined(o.names, " | ") + ") _kessvald_tool_offer " +
                  BashOffer(o.values) + "; return ;;\n";
    // When the previous word is a value option, its values are offered and the function returns
    // before any option or argument is offered.
    if (!values.empty()) s += "      case $prev in\n" + values + "      esac\n";
    std::vector<std::string> offered = OptionNames(row);
    // The '' case covers lines with no subcommand yet. It offers the subcommand names first, then
    // the program's own options.
    if (row.name.empty()) {
      // Before the subcommand: the subcommands, and the options.
      std::vector<std::string> commands;
      for (auto r = rows.begin() + 1; r != rows.end(); ++r) commands.push_back(r->name);
      offered.insert(offered.begin(), commands.begin(), commands.end());
      s += "      _kessvald_tool_offer " + ShellQuoted(Joined(offered)) + "\n      return ;;\n";
      continue;
    }
    // options feeds the -* branch. arguments is indexed by the positional count, from 0.
    s += "      options=" + ShellQuoted(Joined(offered));
    std::vector<std::string> arguments;
    for (const ArgumentRow& a : row.arguments) arguments.push_back(BashOffer(a.values));
    if (!arguments.empty()) s += "\n      arguments=(" + Joined(arguments) + ")";
    s += " ;;\n";
  }
  s += R"sh(  esac
  if [[ $cur == -* ]]; then
    _kessvald_tool_offer "$options"
  elif ((positional < ${#arguments[@]})); then
    _kessvald_tool_offer "${arguments[positional]}"
  fi
}

complete -F _kessvald_tool kessvald-tool
)sh";
  return s;
}

// zsh: an _arguments action for these values, after the message.
std::string ZshAction(const Values& v, std::string_view what) {
  // Delimited words go through _values so that several can be given in one value, each separated
  // by the delimiter.
  if (!v.words.empty() && v.delimiter != '\0')
    return "_values -s " + std::string(1, v.delimiter) + " " + ZshText(what) + " " +
           Joined(v.words);
  // A plain list action such as (pswd login).
  if (!v.words.empty()) return "(" + Joined(v.words) + ")";
  if (v.kind == kRecordName) return "_kessvald_tool_names";
  if (v.kind == kFile) return "_files";
  if (v.kind == kFolder) return "_files -/";
  return "";
}

// What _arguments takes for each of a command's options and arguments.
std::vector<std::string> ZshArguments(const CommandRow& row) {
  std::vector<std::string> arguments;
  for (const OptionRow& o : row.options)
    for (const std::string& n : o.names) {
      // For example: *--field[Which field]:FIELD:(pswd login). A colon or bracket in the
      // description is escaped so it does not end the spec.
      std::string argument =
          (o.repeatable ? "*" : "") + n + "[" + ZshText(o.description, "[]") + "]";
      if (o.takes_value)
        argument += ":" + ZshText(o.value_name) + ":" + ZshAction(o.values, o.value_name);
      arguments.push_back(ShellQuoted(argument));
    }
  // _arguments numbers positional arguments from 1.
  int n = 0;
  for (const ArgumentRow& a : row.arguments)
    arguments.push_back(
        ShellQuoted(std::to_string(++n) + ":" + ZshText(a.name) + ":" + ZshAction(a.values, a.name)));
  return arguments;
}

std::string Zsh(const std::vector<CommandRow>& rows) {
  const CommandRow& top = rows.front();
  // #compdef must be the first line for zsh to bind the script to kessvald-tool.
  std::string s = "#compdef kessvald-tool\n# zsh" + std::string(kHeader);
  s += R"sh(
# The record names, from the store the options before the subcommand name.
_kessvald_tool_names() {
  (( ${+KESSVALD_KEY} || ${+KESSVALD_DEFAULT_KEY} )) ||
    command kessvald-tool $where unlock --status >/dev/null 2>&1 || return 1
  local -a names
  names=(${(f)"$(command kessvald-tool $where find --names </dev/null 2>/dev/null)"})
  compadd -a names
}

_kessvald_tool() {
  local curcontext=$curcontext state line
  local -a where commands
  typeset -A opt_args
  commands=(
)sh";
  // Each entry is "name:summary" for _describe. A colon in a name is escaped so it does not split
  // the entry.
  for (auto r = rows.begin() + 1; r != rows.end(); ++r)
    s += "    " + ShellQuoted(ZshText(r->name) + ":" + r->summary) + "\n";
  s += "  )\n  _arguments -C \\\n";
  for (const std::string& argument : ZshArguments(top)) s += "    " + argument + " \\\n";
  // The first word sets state command. The remaining words set state args, where $line[1] holds
  // the subcommand.
  s += "    '1:command:->command' '*::arg:->args' && return\n";
  for (const OptionRow& o : top.options)
    if (o.takes_value)
      for (const std::string& n : o.names)
        s += "  (( ${+opt_args[" + n + "]} )) && where+=(" + n + " ${(Q)opt_args[" + n + "]})\n";
  s += "  case $state in\n    command) _describe command commands ;;\n    args)\n"
       "      case $line[1] in\n";
  for (auto r = rows.begin() + 1; r != rows.end(); ++r) {
    s += "        " + r->name + ") _arguments";
    for (const std::string& argument : ZshArguments(*r)) s += " \\\n            " + argument;
    s += " ;;\n";
  }
  s += "      esac ;;\n  esac\n}\n\n_kessvald_tool \"$@\"\n";
  return s;
}

// fish: the arguments of `complete` that offer these values.
std::string FishValues(const Values& v) {
  if (!v.words.empty()) return " -a " + FishQuoted(Joined(v.words));
  if (v.kind == kRecordName) return " -a '(__kessvald_tool_names)'";
  if (v.kind == kFile) return " -F";
  if (v.kind == kFolder) return " -a '(__fish_complete_directories)'";
  return "";
}

std::string Fish(const std::vector<CommandRow>& rows) {
  const CommandRow& top = rows.front();
  std::string s = "# fish" + std::string(kHeader);
  s += R"sh(
# Prints the subcommand of the line being completed (an empty line when
# there is none yet) and the number of arguments typed after it: the value
# of an option is no argument.
function __kessvald_tool_position
    set -l command ''
    set -l count 0
    set -l words (commandline -opc)
    set -e words[1]
    while set -q words[1]
        set -l word $words[1]
        set -e words[1]
        switch "$command:$word"
)sh";
  // Patterns come from every row. The top row's patterns, such as ":--opt", match before any
  // subcommand is set.
  std::vector<std::string> skipped = ValueOptions(rows);
  for (std::string& pattern : skipped) pattern = FishQuoted(pattern);
  // The matched word is a value option, so its value is dropped from words too.
  s += "            case " + Joined(skipped) + R"sh(
                set -e words[1]
            case ':-*' '*:-*'
            case ':*'
                set command $word
            case '*'
                set count (math $count + 1)
        end
    end
    printf '%s\n' $command $count
end

# True when the line's subcommand is $argv[1] (empty: none yet) and, with
# $argv[2], the word being completed is its argument of that number, from 0.
function __kessvald_tool_at
    set -l at (__kessvald_tool_position)
    test "$at[1]" = "$argv[1]"; or return
    set -q argv[2]; or return 0
    test "$at[2]" = "$argv[2]"
end

# The record names, from the store the options before the subcommand name.
function __kessvald_tool_names
    set -l where
    set -l words (commandline -opc)
    set -e words[1]
)sh";
  std::vector<std::string> where;
  for (const OptionRow& o : top.options)
    if (o.takes_value) where.insert(where.end(), o.names.begin(), o.names.end());
  s += "    while set -q words[2]\n        switch $words[1]\n";
  // Top-level value options and their value are copied into where. The first plain word, the
  // subcommand, stops the scan.
  if (!where.empty())
    s += "            case " + Joined(where) +
         "\n                set -a where $words[1..2]\n                set -e words[1]\n";
  s += R"sh(            case '-*'
            case '*'
                break
        end
        set -e words[1]
    end
    set -q KESSVALD_KEY; or set -q KESSVALD_DEFAULT_KEY
    or command kessvald-tool $where unlock --status >/dev/null 2>&1; or return
    command kessvald-tool $where find --names </dev/null 2>/dev/null
end

complete -c kessvald-tool -f
)sh";
  for (const CommandRow& row : rows) {
    const std::string at = "complete -c kessvald-tool -n " +
                           FishQuoted("__kessvald_tool_at " + (row.name.empty() ? "''" : row.name));
    if (row.name.empty())
      for (auto r = rows.begin() + 1; r != rows.end(); ++r)
        s += at + " -a " + FishQuoted(r->name) + " -d " + FishQuoted(r->summary) + "\n";
    for (const OptionRow& o : row.options) {
      s += at;
      for (const std::string& n : o.names)
        s += (n.starts_with("--") ? " -l " : " -s ") + n.substr(n.find_first_not_of('-'));
      // -x requires a value and offers no files. For file values, -r requires a value and -F
      // allows file completion again.
      if (o.takes_value) s += (o.values.kind == kFile ? " -r" : " -x") + FishValues(o.values);
      s += " -d " + FishQuoted(o.description) + "\n";
    }
    int n = 0;
    for (const ArgumentRow& a : row.arguments) {
      const std::string values = FishValues(a.values);
      // Argument numbers start at 0, matching the count __kessvald_tool_position prints.
      const std::string at = "__kessvald_tool_at " + row.name + " " + std::to_string(n++);
      // Arguments with no completion get no line. File completion is off for the whole command, so
      // they offer nothing.
      if (!values.empty()) s += "complete -c kessvald-tool -n " + FishQuoted(at) + values + "\n";
    }
  }
  return s;
}

}  // namespace

std::string CompletionScript(CLI::App& app, std::string_view shell) {
  std::vector<CommandRow> rows{RowOf(app)};
  // Cleared so that the top row appears as '' or as no subcommand in every script.
  rows.front().name.clear();  // the program's path, once parsing began
  // Subcommands with an empty group are hidden, so they are left out.
  for (CLI::App* command : app.get_subcommands([](CLI::App* c) { return !c->get_group().empty(); }))
    rows.push_back(RowOf(*command));
  if (shell == "bash") return Bash(rows);
  if (shell == "zsh") return Zsh(rows);
  // Any shell other than bash or zsh gets the fish script.
  return Fish(rows);
}
