#include <cstdio>
int main() { std::puts("pc98host"); return 0; }
