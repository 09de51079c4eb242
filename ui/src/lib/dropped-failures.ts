// Catch handlers for promises nobody waits on, each named for why the rejection it drops carries
// nothing the page or the user still needs.

// A settings-store write (saveStore, setAppSettings): the bridge's store writer has already
// reported the failure and shows it as the storage notice.
export const reportedByStoreWriter = (): undefined => undefined;

// Letting go of something (an audio graph closed, a stream reader cancelled, a scratch file
// deleted, a key or menu given back): after a failure nothing of it is used again.
export const releaseFailed = (): undefined => undefined;

// A shell action the user pressed (open a link or the system settings, restart, save the logs):
// a failure changes nothing, which the user sees, and nothing here depends on it.
export const shellActionFailed = (): undefined => undefined;
