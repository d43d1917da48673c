// Stand-in for the IE6 upgrade notice bar: Internet Explorer 6 is gone.
