#pragma once
// Subcommands of vennor-cli; each returns the exit status. argv[0] is the subcommand name.
int RunFeed(int argc, char** argv);
int RunOverview(int argc, char** argv);
int RunNames(int argc, char** argv);
int RunHistory(int argc, char** argv);
