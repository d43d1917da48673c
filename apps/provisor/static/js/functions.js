// Provisor's client functions, called from onclick attributes; each
// returns false so that the click does nothing else.
function showTabContents(tab_id, tab_content_id) {
  $('#' + tab_id).siblings().removeClass('active');
  $('#' + tab_id).addClass('active');
  $('#' + tab_content_id).siblings().addClass('hide');
  $('#' + tab_content_id).removeClass('hide');
  return false;
}
function showServerContents(section_id, section_content_id) {
  var content = $('#' + section_content_id);
  if (content.css('display') == 'none') {
    $('#' + section_id + ' .icon').addClass('open');
    $('#' + section_id).addClass('active');
    content.slideDown('fast');
  } else {
    $('#' + section_id + ' .icon').removeClass('open');
    $('#' + section_id).removeClass('active');
    content.slideUp('fast');
  }
  return false;
}
// As a server's section, but opening one closes the others.
function showInstanceContents(section_id, section_content_id) {
  var content = $('#' + section_content_id);
  if (content.css('display') == 'none') {
    content.siblings().css('display', 'none');
    $('#' + section_id).siblings().removeClass('active');
  }
  return showServerContents(section_id, section_content_id);
}
