/* The cheapest process: what starting any program linked against the same libc costs. */
int main(void) {
  return 0;
}
