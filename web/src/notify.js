// The notification page's script.
