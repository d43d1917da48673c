// The shell's moving chrome: the Quick Code form sliding down from the
// top, the left drop-down, the right drop panels, the status box, the
// collapsible grey boxes, tables and sections, and the width switch.

var top_slide_status = false;
var left_slide_status = false;
var right_slide_status = false;
var old_left_slide_status = false;
var old_right_slide_status = [];

$(document).ready(function(){
	initResizer();
	initMenu();
	initTopSlide();
	initLeftSlide();
	initRightSlide();
	initTableSlider();
	initInfoBox();
	initGrayBoxes();
});

// Where max-height is unknown (old Internet Explorer) form controls show
// through sliding layers, so they are hidden while one is open.
function hideSelectsForOldBrowsers(scope){
	if (typeof document.body.style.maxHeight == "undefined") {
		$(scope + " select").css("visibility", "hidden");
	}
}

function showAllSelects(){
	$("select").css("visibility", "visible");
}

function closeTopSlide(){
	var main = $(".statement-main");
	main.animate({marginTop: -main.height()});
	$(".toogler-form a").toggleClass("active");
	top_slide_status = false;
}

function initResizer(){
	var resize = document.getElementById("resize");
	if (!resize) return;
	resize.onclick = function(){
		var body = document.getElementsByTagName("body")[0];
		var classes = body.className;
		if (classes.indexOf("full-width") != -1) {
			body.className = classes.replace("full-width", "");
			this.innerHTML = "FULL WIDTH";
		} else {
			body.className = classes + " full-width";
			this.innerHTML = "STATIC WIDTH";
		}
		return false;
	};
}

function initMenu(){
	if (!window.attachEvent || window.opera) return;
	var ids = ["left-nav", "right-nav"];
	for (var n = 0; n < ids.length; n++) {
		var nav = document.getElementById(ids[n]);
		if (!nav) continue;
		var items = nav.getElementsByTagName("li");
		for (var i = 0; i < items.length; i++) {
			items[i].onmouseover = function(){
				this.className += " hover";
				if (this.className.indexOf("first") != -1) this.className += " first-hover";
			};
			items[i].onmouseout = function(){
				this.className = this.className.replace(" hover", "");
				if (this.className.indexOf("first-hover") != -1) this.className = this.className.replace(" first-hover", "");
			};
		}
	}
}

function initTopSlide(){
	var main = $(".statement-main");
	main.css("marginTop", -main.height());
	$(".toogler-form").click(function(){
		var links = $("a", this);
		links.toggleClass("active");
		var main = $(".statement-main");
		if (links.hasClass("active")) {
			main.animate({marginTop: 0});
			if (left_slide_status) {
				$("li.opener").toggleClass("slide-active");
				$(".drop-left").animate({width: 0}, function(){
					$(this).css("overflow", "hidden");
				});
				$(".drop-left-slider").animate({marginLeft: -186});
				left_slide_status = false;
				old_left_slide_status = true;
			}
			if (right_slide_status) {
				$(".right-opener").each(function(){
					$(this).removeClass("active");
					$("div.drop-right-holder", $(this).parent()).animate({width: 0});
				});
				right_slide_status = false;
			}
			hideSelectsForOldBrowsers(".holder-1");
			top_slide_status = true;
		} else {
			main.animate({marginTop: -main.height()});
			if (old_left_slide_status) {
				$("li.opener").toggleClass("slide-active");
				$(".drop-left").animate({width: 186}, function(){
					$(this).css("overflow", "visible");
				});
				$(".drop-left-slider").animate({marginLeft: 0});
				left_slide_status = true;
			} else {
				showAllSelects();
			}
			$(".right-opener").each(function(i){
				if (old_right_slide_status[i]) {
					$(this).addClass("active");
					$("div.drop-right-holder", $(this).parent()).animate({width: 214});
					right_slide_status = true;
				}
			});
			top_slide_status = false;
		}
		return false;
	});
}

function initLeftSlide(){
	$(".fake-button").click(function(){
		var opener = $("li.opener");
		opener.toggleClass("slide-active");
		if (opener.hasClass("slide-active")) {
			hideSelectsForOldBrowsers(".holder-1");
			if (top_slide_status) closeTopSlide();
			$(".drop-left").animate({width: 186}, function(){
				$(this).css("overflow", "visible");
			});
			$(".drop-left-slider").animate({marginLeft: 0});
			left_slide_status = true;
		} else {
			$(".drop-left").animate({width: 0}, function(){
				$(this).css("overflow", "hidden");
				showAllSelects();
			});
			$(".drop-left-slider").animate({marginLeft: -186});
			left_slide_status = false;
			old_left_slide_status = false;
		}
		return false;
	});
}

function initRightSlide(){
	$("#right-nav .first").click(function(){
		$(this).toggleClass("first-active");
		var menu = $(this).parent();
		if (menu.hasClass("closed")) {
			menu.animate({height: 800}, function(){
				menu.removeClass("closed");
			});
		} else {
			menu.animate({height: 60}, function(){
				menu.addClass("closed");
			});
		}
	});
	$(".right-opener").each(function(i){
		$(this).click(function(){
			$(this).toggleClass("active");
			var holders = $("div.drop-right-holder", $(this).parent());
			if ($(this).hasClass("active")) {
				holders.animate({width: 214}, 400);
				if (top_slide_status) {
					closeTopSlide();
					showAllSelects();
				}
				right_slide_status = true;
				old_right_slide_status[i] = true;
			} else {
				holders.animate({width: 0}, 400);
				right_slide_status = false;
				old_right_slide_status[i] = false;
			}
			return false;
		});
	});
	$(".slide-button").each(function(i){
		$(this).click(function(){
			var holder = $(this).parent().parent();
			$(".right-opener", holder.parent()).removeClass("active");
			holder.animate({width: 0});
			old_right_slide_status[i] = false;
			return false;
		});
	});
}

function initTableSlider(){
	$(".table").each(function(){
		var table = $(this);
		var openers = $(".table-opener", table);
		var holder = $("div.table-holder", table);
		openers.each(function(){
			if ($(this).hasClass("table-close")) holder.height($("thead", table).height());
		});
		openers.click(function(){
			$(this).toggleClass("table-close");
			if ($(this).hasClass("table-close")) {
				holder.animate({height: $("thead", table).height()});
			} else {
				holder.animate({height: $("table", table).height()});
			}
			return false;
		});
	});
}

function initInfoBox(){
	$(".info-box .btn-close").click(function(){
		var box = $(this).parent();
		box.toggleClass("opened");
		if (box.hasClass("opened")) {
			$(".info-box-inside").animate({marginTop: 0});
			$(".info-col").fadeIn(500);
		} else {
			$(".info-box-inside").animate({marginTop: -60});
			$(".info-col").fadeOut(300);
		}
		return false;
	});
}

function initGrayBoxes(){
	$(".closed-box").each(function(){
		$(".filter-holder", this).hide();
		$(".btn-close", this).addClass("btn-close-closed");
	});
	$(".modul-box .bg").each(function(){
		var box = $(this);
		var opener = $(".btn-close", box);
		if (box.height() < 140 && !box.hasClass("closed-box")) box.addClass("bg-middle-height-box");
		opener.click(function(){
			var slider = $(".filter-holder", $(this).parent());
			$(this).toggleClass("btn-close-closed");
			if ($(this).hasClass("btn-close-closed")) {
				slider.slideToggle(function(){
					box.toggleClass("closed-box");
				});
			} else {
				box.toggleClass("closed-box");
				slider.slideToggle();
			}
			return false;
		});
	});
}

function initSlideBoxes(){
	function toggler(box, activeClass, slider, opener){
		$(box).each(function(){
			var holder = $(this);
			var content = $(slider, holder).eq(0);
			if (!holder.hasClass(activeClass)) content.hide();
			$(opener, holder).eq(0).click(function(){
				holder.toggleClass(activeClass);
				content.slideToggle();
				return false;
			});
		});
	}
	toggler(".section", "section-opened", "div.section-content", "h4 a");
	$(".shadow-box").each(function(){
		var box = $(this);
		var content = $(".hide-this", box).eq(0);
		if (!box.hasClass("shadow-box-opened")) content.hide();
		$("h5 a", box).eq(0).click(function(){
			box.toggleClass("shadow-box-opened");
			box.toggleClass("shadow-box-small");
			content.slideToggle();
			return false;
		});
	});
}

// Called by nothing in the app; kept for pages that open popups by link.
function initPopups(){
	$(".popup").hide();
	$(".popup .fade").css("opacity", 0);
	$("a.popup-opener").click(function(){
		var popup = $("#" + $(this).attr("rel"));
		var scrolled = document.documentElement.scrollTop > document.body.scrollTop ? document.documentElement.scrollTop : document.body.scrollTop;
		popup.css({top: scrolled + 100, marginLeft: -popup.width() / 2}).show();
		$(".fade", popup).fadeTo(500, 1);
		hideSelectsForOldBrowsers("#wrapper");
		return false;
	});
	$("a.btn-close-popup").click(function(){
		$(".popup").hide();
		$(".popup .fade").fadeTo(500, 0);
		$("#wrapper select").css("visibility", "visible");
		return false;
	});
}