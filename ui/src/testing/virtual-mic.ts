// The virtual microphone's status as the backend answers it while nothing is installed.
export const VIRTUAL_MIC_STATUS = {
  installed: false,
  deviceName: null,
  outputMatch: 'Voice Changer Output',
  outputMatchAliases: ['Quavora Virtual Mic'],
  micLabel: 'Quavora Mic',
  installedVersion: null,
  bundledVersion: '1.0.0',
  updateAvailable: false,
  restartRequired: false,
};
