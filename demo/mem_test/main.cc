// The memory and persistence test driver arrives with the typed layer.
int main() { return 0; }
