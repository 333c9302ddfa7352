// The floor for a run that does nothing: a C++ program that starts and exits, linked like the
// project's programs.
int main() {}
