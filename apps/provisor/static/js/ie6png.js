// Stand-in for the IE6 PNG transparency fix: Internet Explorer 6 is gone.
