// Entry of the hidden measurement window's page script, built to the fixed name measurement.js.
import { start } from './start';

void start(__QUAVORA_MEASUREMENT__);
