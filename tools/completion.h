// The shell completion of kessvald-tool, written from the CLI11 app its
// command table builds, so that the scripts offer exactly the commands,
// options and arguments the tool takes. The build writes the three scripts
// with the tool's hidden subcommand `completion SHELL`.
#pragma once

#include <CLI/CLI.hpp>
#include <initializer_list>
#include <string>
#include <string_view>

inline constexpr std::initializer_list<const char*> kCompletionShells = {"bash", "zsh", "fish"};

// The completion script for shell (one of kCompletionShells) of the tool
// whose command line app describes: its subcommands, every option and
// argument of each that --help shows (hidden subcommands left out), and their values where they are
// words of an IsMember check, record names, files or folders (see
// Completes). Record names come from `find --names`, run with the options
// given before the subcommand, and only when KESSVALD_KEY or
// KESSVALD_DEFAULT_KEY is set: a completion never asks for a key.
std::string CompletionScript(CLI::App& app, std::string_view shell);
