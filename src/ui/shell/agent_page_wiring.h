#pragma once

class AppServices;
class QWidget;

// The AI agent page over the main engine's services, with the pieces that join the page's ports
// to the services; they live as long as the page.
QWidget *createAiAgentPage(AppServices &services);
