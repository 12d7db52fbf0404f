// Stand-in until this page lands.
export function openNotifySettings() {}
