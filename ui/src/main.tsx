import './styles/app.css';
import { startApplication } from './start-application';

const root = document.getElementById('root');
if (root) startApplication(root);
