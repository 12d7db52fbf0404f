// The notification page's script.
import { runNotifyPage } from './bridge/notify_page.js';

runNotifyPage(window);
