/// <reference types="vite/client" />
/// <reference path="../../src/env.d.ts" />
// Test page: the application as its own page starts it, in a language the languages test can
// switch from outside (switchable-locale.tsx), so it walks each screen in every language without
// reloading or navigating again.
import '../../src/styles/app.css';
import { startApplication } from '../../src/start-application';
import { SwitchableLocale } from './switchable-locale';

const root = document.getElementById('root');
if (root) startApplication(root, SwitchableLocale);
