// The body of every layer check (see CMakeLists.txt): the check is in the link, not in running it.
int main() { return 0; }
