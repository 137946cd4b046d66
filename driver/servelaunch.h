// `quillet serve`: the server is a program of its own (quillet-serve), so that the
// command line does not load the HTTP library; this runs it in place of the process.
#pragma once

namespace quillet {

// Runs quillet-serve (beside this program, or in ../libexec/quillet/ from it) with the
// arguments after "serve"; returns only when it cannot, with the exit status.
int ExecServe(int argc, char** argv);

}  // namespace quillet
