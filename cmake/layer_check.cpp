// Linked with one layer's objects taken whole and the layers below it: the link fails when the
// layer uses anything of a layer above. Never run.
int main() { return 0; }
