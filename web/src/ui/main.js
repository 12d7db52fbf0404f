// The interface script.
import { installPreferences } from './prefs/install.js';

installPreferences();
