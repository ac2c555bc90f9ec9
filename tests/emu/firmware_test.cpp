// Exits at once with status 0, since main needs no return statement.
int main() {}
