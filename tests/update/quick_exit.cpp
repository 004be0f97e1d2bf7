// Starts and ends at once: a program file for the self-update tests to swap.
int main() { return 0; }
