// Test page: calls a command and a backend method through the shell seam and lists the events
// it receives, so the end-to-end tests can watch the seam in a real browser.
import { backendRequest, invoke, listen } from '../../src/lib/shell/transport';

const text = (id: string, value: string) => {
  const element = document.getElementById(id);
  if (element) element.textContent = value;
};

void listen('toggle-voice-changer', (payload) => {
  const item = document.createElement('li');
  item.textContent = JSON.stringify(payload);
  document.getElementById('events')?.append(item);
}).then(async () => {
  const status = await invoke<{ status: string }>('get_microphone_access_status');
  text('answer', status.status);
  try {
    await backendRequest('getStaticData');
  } catch (error) {
    text('failure', (error as Error).message);
  }
});
