// End-to-end entry: the real interface.
void import('../main');
