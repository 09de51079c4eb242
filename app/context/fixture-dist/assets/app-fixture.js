// Stands in for the interface's entry script where the interface is not built: it asks the
// shell for the version and shows it under the launch chrome.
const shell = window.__QUAVORA_SHELL__;
if (shell) {
  shell.invoke('app.version', {}).then((version) => {
    document.getElementById('root').dataset.version = version;
  });
}
