// The application's version: the pages ship inside the application they belong to.
import { version } from '../../package.json';

export const APP_VERSION: string = version;
