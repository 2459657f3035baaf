// Linked with one library taken whole; see CMakeLists.txt.
int main() { return 0; }
