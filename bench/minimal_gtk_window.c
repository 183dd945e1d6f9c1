/* The yardstick for the launcher's start: the least a GTK 3 program does to put a
 * 1120 x 660 undecorated window of one colour on the screen, centred. */
#include <gtk/gtk.h>

static gboolean draw(GtkWidget* w, cairo_t* cr, gpointer data) {
    (void)w;
    (void)data;
    cairo_set_source_rgb(cr, 0xF5 / 255.0, 0xF2 / 255.0, 0xEB / 255.0);
    cairo_paint(cr);
    return TRUE;
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), 1120, 660);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    GtkWidget* area = gtk_drawing_area_new();
    gtk_container_add(GTK_CONTAINER(window), area);
    g_signal_connect(area, "draw", G_CALLBACK(draw), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
